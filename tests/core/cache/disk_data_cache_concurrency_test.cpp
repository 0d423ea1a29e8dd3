// Runs under ThreadSanitizer too (label "concurrency").
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cache/disk_data_cache.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(DiskDataCacheConcurrencyTest, ChangesFromManyThreadsEndInTheLastStagedState) {
    test::TempDir dir;
    DiskDataCache cache(dir / "cache", 1 << 20);
    constexpr int kThreads = 6;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, t] {
            const std::string own = "own " + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                cache.store(std::to_string(i), own);
                cache.store("shared " + std::to_string(t), "shared");
                if (i % 7 == 0) cache.flush(own);
                (void)cache.contains("shared");
                if (i % 2 == 0) cache.remove(own);
            }
            cache.store("last", own);  // each thread's final word on its key
        });
    }
    for (auto& thread : threads) thread.join();
    cache.flushAll();
    for (int t = 0; t < kThreads; ++t) {
        const auto url = cache.url("own " + std::to_string(t));
        ASSERT_TRUE(std::filesystem::exists(*url));
        EXPECT_EQ(std::filesystem::file_size(*url), 4u);
    }
    EXPECT_TRUE(cache.contains("shared"));
}

}  // namespace
}  // namespace tolvane
