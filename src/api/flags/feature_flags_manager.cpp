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
    FeatureFlags fetched;
    try {
        fetched = arrived(remote_->loadFeatureFlags());
    } catch (const std::exception&) {
        // The service's error; a stale copy still beats none.
        if (staleLocal) return *staleLocal;
        throw;
    }
    try {
        local_->saveFeatureFlags(fetched);
    } catch (const std::exception&) {
        // Not kept, but just fetched: fresher than anything stored. Dropping
        // it would send every read back to the service.
    }
    return fetched;
}

void FeatureFlagsManager::refresh() {
    local_->saveFeatureFlags(arrived(remote_->loadFeatureFlags()));
}

FeatureFlags FeatureFlagsManager::arrived(FeatureFlags record) {
    // The set lives one hour from its arrival here, whatever its "Date"
    // says: a date an hour behind (a server clock that lags) would make it
    // stale at once, so it could never be kept and every read would ask the
    // service again; one far ahead would keep it for ever.
    record.creationDate = storableDate(currentClock().now());
    return record;
}

}  // namespace tolvane
