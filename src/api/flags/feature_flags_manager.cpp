#include "api/flags/feature_flags_manager.h"

#include <exception>
#include <optional>

#include "api/flags/feature_flag_errors.h"

namespace tolvane {

FeatureFlagsManager::FeatureFlagsManager(std::shared_ptr<FeatureFlagsStore> local,
                                         std::shared_ptr<FeatureFlagsReader> remote)
    : local_(std::move(local)), remote_(std::move(remote)) {}

FeatureFlags FeatureFlagsManager::featureFlags() {
    std::optional<FeatureFlags> staleLocal;
    try {
        return local_->loadFeatureFlags();
    } catch (const FeatureFlagFetchError& error) {
        if (error.kind() == FeatureFlagFetchError::Kind::stale) staleLocal = error.record();
    } catch (const std::exception&) {
        // Any other local failure: ask the service, without a fallback.
    }
    try {
        FeatureFlags fetched = remote_->loadFeatureFlags();
        local_->saveFeatureFlags(fetched);
        return fetched;
    } catch (const std::exception&) {
        // The service's or the save's error; a stale copy still beats none.
        if (staleLocal) return *staleLocal;
        throw;
    }
}

void FeatureFlagsManager::refresh() {
    local_->saveFeatureFlags(remote_->loadFeatureFlags());
}

}  // namespace tolvane
