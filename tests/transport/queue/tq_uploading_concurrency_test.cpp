// The upload queue and its coordinator under threads: hosts adding,
// cancelling, pausing and reading from several threads while the session
// reports from its own.

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "transport/queue/uploading_test_items.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Status = TQUploadingItemStatus;
using test::TestItem;

class TQUploadingConcurrencyTest : public test::QueueStandinTest {};

// Four threads each add five items and cancel their own fifth one, while a fifth thread toggles
// pause and a sixth reads state and posts to the main queue. Every item must still reach a
// finished status.
TEST_F(TQUploadingConcurrencyTest, EveryItemEndsWhileHostsWorkFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5;
    std::vector<std::vector<std::shared_ptr<TestItem>>> batches(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            batches[t].push_back(makeItem("c" + std::to_string(t) + "-" + std::to_string(i)));
        }
    }
    // Counts all six threads, so none begins until every one is ready.
    std::latch start(kThreads + 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (const auto& item : batches[t]) queue->add({item});
            // Builds the same identifier `makeItem` was given for the batch's last item, "cN-4".
            queue->cancel("c" + std::to_string(t) + "-4");
            (void)queue->totalProgress();
            (void)queue->progressForDestination("/api/v2/album/Q1");
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 10; ++i) {
            // The toggler ends each loop unpaused, and the queue is unpaused again after the join.
            queue->setPaused(true);
            (void)queue->isUploading();
            queue->setPaused(false);
        }
    });
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i) {
            (void)queue->hasUploads();
            (void)queue->uploadsInProgress();
            // Posts empty blocks to the main queue from this thread; `runPending` drains them at
            // the end.
            mainQueue().async([] {});
        }
    });
    for (auto& thread : threads) thread.join();
    queue->setPaused(false);
    for (const auto& batch : batches) {
        for (const auto& item : batch) {
            // The failure message shows the identifier and the raw status it was stuck in.
            ASSERT_TRUE(item->waitFor([](const TestItem& it) { return isFinished(it.status()); }))
                << item->uploadIdentifier() << " stays " << rawValue(item->status());
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        // Only the four uncancelled items per batch must succeed. The cancelled one's final status
        // is not checked beyond being finished.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(batches[t][i]->status(), Status::success);
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The in-progress set empties after the items' statuses do, so it is polled with a deadline.
    while (!queue->uploadsInProgress().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(queue->uploadsInProgress().empty());
    EXPECT_TRUE(queue->progressSnapshot().processing.empty());
    mainQueue().runPending();
}

// Six threads hand the same item to the coordinator at once. The upload queue is suspended first,
// so the operation stays counted while the count is checked.
TEST_F(TQUploadingConcurrencyTest, TheSameItemHandedToTheCoordinatorAtOnceRunsOnce) {
    auto item = makeItem("once");
    auto coordinator = queue->coordinator();
    coordinator->runOnUploadQueue([&] { coordinator->suspend(); });  // keep the operation in view
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            coordinator->upload(item);
        });
    }
    for (auto& thread : threads) thread.join();
    // Six calls, but only one upload in progress.
    EXPECT_EQ(coordinator->numberOfUploadsInProgress(), 1u);
    coordinator->runOnUploadQueue([&] { coordinator->resume(); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Both polls share one deadline: first until the host has received something, then until
    // nothing is in progress.
    while (area->received().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    while (coordinator->numberOfUploadsInProgress() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    // The host received the item once.
    EXPECT_EQ(area->received().size(), 1u);
}

}  // namespace
}  // namespace tolvane
