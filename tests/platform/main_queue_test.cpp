#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane {
namespace {

TEST(MainQueue, TasksPostedFromOtherThreadsRunOnTheMainThreadInOrder) {
    mainQueue().adoptCurrentThread();
    mainQueue().runPending();
    std::vector<int> order;
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        for (int i = 0; i < 5; ++i) {
            mainQueue().async([&, i] {
                EXPECT_TRUE(isMainThread());
                order.push_back(i);
            });
        }
    });
    EXPECT_TRUE(mainQueue().runUntil([&] { return order.size() == 5; }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainQueue, RunPendingAlsoRunsTasksPostedByTasks) {
    mainQueue().adoptCurrentThread();
    int ran = 0;
    mainQueue().async([&] {
        ++ran;
        mainQueue().async([&] { ++ran; });
    });
    EXPECT_EQ(mainQueue().runPending(), 2u);
    EXPECT_EQ(ran, 2);
}

TEST(MainQueue, BoundPosterReceivesWaitingAndLaterTasks) {
    mainQueue().adoptCurrentThread();
    int ran = 0;
    mainQueue().async([&] { ++ran; });
    std::vector<Task> handed;
    mainQueue().bindPoster([&](Task task) { handed.push_back(std::move(task)); });
    mainQueue().async([&] { ++ran; });
    mainQueue().bindPoster(nullptr);
    ASSERT_EQ(handed.size(), 2u);
    for (auto& task : handed) task();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
}

}  // namespace
}  // namespace tolvane
