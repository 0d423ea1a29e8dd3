// The pool shared by analyses on several threads, each image freed by
// whichever thread is done with it last.
#include "vision/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::vision {
namespace {

// Workers make pictures, pass them on and check and free the ones others
// made: a buffer lent to two pictures at once would show another's mark.
TEST(PixelBufferPoolConcurrency, PicturesMadeAndFreedOnManyThreadsNeverShareABuffer) {
    PixelBufferPool pool(8u << 20);  // smaller than what is in flight: buffers are dropped too
    std::mutex mutex;
    std::deque<std::pair<int, cv::Mat>> passed;
    constexpr int kWorkers = 4;
    constexpr int kRounds = 40;
    std::vector<int> wrong(kWorkers, 0);
    const auto check = [](const std::pair<int, cv::Mat>& item) {
        return cv::countNonZero(item.second != item.first) == 0;
    };
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < kRounds; ++round) {
                cv::Mat image;
                image.allocator = &pool;
                image.create(1 + (worker + round) % 3, 1 << 20, CV_8UC1);  // 1 to 3 MiB
                const int mark = 1 + (worker * kRounds + round) % 250;
                image.setTo(mark);
                std::pair<int, cv::Mat> other;
                {
                    std::lock_guard lock(mutex);
                    passed.emplace_back(mark, std::move(image));
                    other = std::move(passed.front());
                    passed.pop_front();
                }
                if (!check(other)) ++wrong[worker];
            }
        });
    }
    for (auto& thread : workers) thread.join();
    for (const auto& item : passed) EXPECT_TRUE(check(item));
    for (int worker = 0; worker < kWorkers; ++worker) EXPECT_EQ(wrong[worker], 0) << "worker " << worker;
    passed.clear();
    const auto counts = pool.counts();
    EXPECT_LE(counts.keptBytes, 8u << 20);
    EXPECT_EQ(counts.fresh + counts.reused, static_cast<std::size_t>(kWorkers * kRounds));
    EXPECT_GT(counts.reused, 0u);
}

}  // namespace
}  // namespace tolvane::vision
