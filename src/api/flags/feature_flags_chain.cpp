#include "api/flags/feature_flags_chain.h"

#include "api/flags/feature_flags_api_loader.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "core/identity/app_group.h"
#include "core/identity/tq_system_utils.h"

namespace tolvane {

std::shared_ptr<FeatureFlagsManager> makeApplicationFeatureFlagsManager() {
    auto store = std::make_shared<FeatureFlagsUserDefaultsStore>(appGroupUserDefaults());
    auto cache = std::make_shared<FeatureFlagsInMemoryCache>(store, true);
    // The identifier is read when a load builds its request, off the caller's
    // thread: reading it may wait on the keyring.
    auto loader = std::make_shared<FeatureFlagsAPILoader>(
        FeatureFlagsAPILoader::Constants::macPrefix,
        FeatureFlagsAPILoader::InstallationIDSource([] { return std::optional<std::string>(TQSystemUtils::installationID()); }));
    return std::make_shared<FeatureFlagsManager>(cache, loader);
}

}  // namespace tolvane
