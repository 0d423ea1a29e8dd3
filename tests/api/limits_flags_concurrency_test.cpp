// Upload limits and feature flags read from many threads at once, as
// classification of a folder scan and the flag readers do. Run under
// ThreadSanitizer with the other concurrency tests. (Blocking fetches from
// the stand-in on many threads are in limits/, since the stand-in's HTTP
// library is not built for ThreadSanitizer.)
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/flags/feature_flags_in_memory_cache.h"
#include "api/flags/feature_flags_user_defaults_store.h"
#include "api/limits/in_memory_upload_limits_provider.h"
#include "api/limits/upload_limits_manager.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Answers the defaults, counting the calls.
class CountingProvider final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        ++calls;
        if (completion) completion(BaseUploadLimits::defaultLimits());
    }
    UploadLimitsPtr uploadLimits(const std::string&) override {
        ++calls;
        return BaseUploadLimits::defaultLimits();
    }
    void clearCache() override {}
    std::atomic<int> calls{0};
};

void runOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    for (auto& thread : threads) thread.join();
}

TEST(LimitsFlagsConcurrencyTest, InMemoryLimitsServeManyThreadsWhileBeingCleared) {
    auto source = std::make_shared<CountingProvider>();
    auto cache = std::make_shared<InMemoryUploadLimitsProvider>(source);
    UploadLimitsManager manager(cache);
    std::atomic<int> wrong{0};
    runOnThreads(8, [&](int index) {
        for (int i = 0; i < 300; ++i) {
            if (index == 0 && i % 50 == 0) cache->clearCache();
            if (manager.fileType("/p/photo.JPG", std::string("ana")) != FileType::image) ++wrong;
            cache->uploadLimits("ana", [&](UploadLimitsPtr limits) {
                if (!limits) ++wrong;
            });
        }
    });
    EXPECT_EQ(wrong, 0);
    // Far fewer fetches than reads: the cache answered the rest.
    EXPECT_LT(source->calls, 8 * 300);
}

TEST(LimitsFlagsConcurrencyTest, FlagCacheReadsOverlapWithItsPreloadAndSaves) {
    test::TempDir dir;
    auto store = std::make_shared<FeatureFlagsUserDefaultsStore>(std::make_shared<UserDefaults>(dir / "d.json"));
    const FeatureFlags record{{{FeatureFlagKey::testBoolean, FeatureFlagValue::boolean(true)}},
                              storableDate(currentClock().now())};
    store->saveFeatureFlags(record);
    FeatureFlagsInMemoryCache cache(store, true);
    std::atomic<int> wrong{0};
    runOnThreads(6, [&](int index) {
        for (int i = 0; i < 100; ++i) {
            if (index == 0) cache.saveFeatureFlags(record);
            if (cache.loadFeatureFlags(index == 1) != record) ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tolvane
