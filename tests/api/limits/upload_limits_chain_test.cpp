// The upload limits chain the application and the command-line program
// build at start-up: a ten-minute cache in front of the service.

#include <gtest/gtest.h>

#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/tq_api_upload_limits_provider.h"
#include "api/limits/upload_limits_chain.h"

namespace tolvane {
namespace {

TEST(UploadLimitsChainTest, CacheInFrontOfTheServiceAnswersForTenMinutes) {
    const auto manager = makeApplicationUploadLimitsManager();
    const auto cache = std::dynamic_pointer_cast<InMemoryUploadLimitsProvider>(manager->uploadLimitsProvider());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->cacheExpirationInterval(), 600);
    EXPECT_TRUE(std::dynamic_pointer_cast<TQAPIUploadLimitsProvider>(cache->source()));
    // Before sign-in the defaults classify without any request.
    EXPECT_EQ(manager->fileType("/p/a.heic", std::nullopt), FileType::image);
}

}  // namespace
}  // namespace tolvane
