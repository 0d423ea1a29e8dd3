// The chains the application builds at start-up, wired as it needs them.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "api/flags/feature_flags_api_loader.h"
#include "api/flags/feature_flags_chain.h"
#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/tq_api_upload_limits_provider.h"
#include "api/limits/upload_limits_chain.h"
#include "core/identity/tq_system_utils.h"
#include "platform/bundle_info.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// The application's upload-limits manager should put an InMemoryUploadLimitsProvider that expires
// after 600 seconds, which is ten minutes, in front of a TQAPIUploadLimitsProvider.
TEST(ApplicationChainsTest, UploadLimitsCacheServiceAnswersForTenMinutes) {
    const auto manager = makeApplicationUploadLimitsManager();
    const auto cache = std::dynamic_pointer_cast<InMemoryUploadLimitsProvider>(manager->uploadLimitsProvider());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->cacheExpirationInterval(), 600);
    EXPECT_TRUE(std::dynamic_pointer_cast<TQAPIUploadLimitsProvider>(cache->source()));
    // Before sign-in the defaults classify without any request.
    EXPECT_EQ(manager->fileType("/p/a.heic", std::nullopt), FileType::image);
}

TEST(ApplicationChainsTest, FeatureFlagsAskForMacFlagsWithThisInstallationsIdentifier) {
    // Skipped unless TOLVANE_TEST_KEYRING is set, because reading the installation identifier
    // needs the test keyring.
    if (std::getenv("TOLVANE_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs the test keyring (run under scripts/with-test-keyring.sh)";
    }
    test::IsolatedHome home;
    UserDefaults::resetSharedForTesting();
    const BundleInfo previous = mainBundle();
    nlohmann::json keys = previous.keys();
    std::random_device device;
    // A random bundle identifier keeps this run from sharing state keyed by bundle identifier with
    // earlier runs.
    keys["CFBundleIdentifier"] = "com.tolvane.test.flags." + std::to_string(device());
    setMainBundle(BundleInfo(keys));

    const auto manager = makeApplicationFeatureFlagsManager();
    const auto loader = std::dynamic_pointer_cast<FeatureFlagsAPILoader>(manager->remote());
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->prefixFilter(), "apps.mac");
    EXPECT_EQ(loader->installationID(), TQSystemUtils::installationID());
    EXPECT_FALSE(loader->installationID()->empty());
    const auto cache = std::dynamic_pointer_cast<FeatureFlagsInMemoryCache>(manager->local());
    ASSERT_TRUE(cache);
    // Waiting for the preload lets the cache's background read finish before the bundle and the
    // shared defaults are put back below.
    cache->waitForPreload();

    // The previous bundle and new shared defaults are restored for the tests that follow.
    setMainBundle(previous);
    UserDefaults::resetSharedForTesting();
}

}  // namespace
}  // namespace tolvane
