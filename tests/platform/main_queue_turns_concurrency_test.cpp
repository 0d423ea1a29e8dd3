#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

class MainQueueTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        mainQueue().bindPoster({});
        mainQueue().runPending();
    }
    void TearDown() override {
        mainQueue().bindWaker({});
        mainQueue().runPending();
    }
};

// Tasks posted before any turn share one wake-up, whichever thread posts
// them; a turn bounded by count leaves the rest for the next turn, in order.
TEST_F(MainQueueTurnsTest, ABurstWakesOnceAndTurnsRunItInOrder) {
    std::atomic<int> wakes{0};
    std::vector<int> order;
    mainQueue().async([&] { order.push_back(0); });  // waiting before the binding
    mainQueue().bindWaker([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
    std::thread worker([&] {
        for (int i = 1; i < 10; ++i) mainQueue().async([&, i] { order.push_back(i); });
    });
    worker.join();
    EXPECT_EQ(wakes, 1) << "a wake-up per task";
    EXPECT_TRUE(mainQueue().runBatch(4, std::chrono::hours(1)));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    mainQueue().async([&] { order.push_back(10); });  // the turn is still owed
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(mainQueue().runBatch(100, std::chrono::hours(1)));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Drained: the next task asks for a turn of its own.
    mainQueue().async([&] { order.push_back(11); });
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(mainQueue().runBatch(100, std::chrono::hours(1)));
    EXPECT_EQ(order.back(), 11);
}

// Posters on several threads race the turns that drain them: no task is
// left waiting without a turn owed (the loop below would stall), none runs
// twice, and each poster's order holds.
TEST_F(MainQueueTurnsTest, NoTaskIsStrandedWhilePostersRaceTheTurns) {
    std::atomic<int> owed{0};
    mainQueue().bindWaker([&] { owed.fetch_add(1); });
    constexpr int posters = 4, perPoster = 5000;
    std::vector<std::vector<int>> seen(posters);
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i) {
                mainQueue().async([&, p, i] {
                    seen[p].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // The event loop's part: a turn per wake-up, and another when one ends
    // with tasks left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ran < posters * perPoster && std::chrono::steady_clock::now() < deadline) {
        if (owed.load() == 0) {
            std::this_thread::yield();
            continue;
        }
        owed.fetch_sub(1);
        if (mainQueue().runBatch(16, std::chrono::hours(1))) owed.fetch_add(1);
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(ran, posters * perPoster) << "tasks were left without a turn";
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(perPoster));
        for (int i = 0; i < perPoster; ++i) ASSERT_EQ(order[i], i);
    }
}

}  // namespace
}  // namespace tolvane
