/*
 * Checks how NotificationCenter routes posts: observers match by name, optionally by sender, and
 * an empty name matches every post; they run in the order they were added, on the poster's thread
 * unless given an executor. It also checks removal during a post, hasObservers, ScopedObserver's
 * removal on destruction, and that the default centre can still take removeObserver from a
 * detached thread while the process is exiting.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/executor.h"

namespace tolvane {
namespace {

TEST(NotificationCenter, DeliversByNameAndSenderOnThePostersThread) {
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    center.addObserver("uploadCompleted", &sender, nullptr, [&](const Notification& n) {
        // This observer is tied to &sender, so only the first post below reaches it and only that
        // post's "upload" entry is read.
        seen.push_back("filtered:" + *n.value<std::string>("upload"));
    });
    center.addObserver("uploadCompleted", [&](const Notification& n) { seen.push_back("any:" + n.name); });
    center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });

    center.post("uploadCompleted", &sender, {{"upload", std::string("row-1")}});
    center.post("uploadCompleted", &other, {{"upload", std::string("row-2")}});
    center.post("uploadsCleared");

    // Traced: the row-1 post reaches all three observers in the order they were added; the row-2
    // post comes from &other, so the sender-bound observer skips it; "uploadsCleared" reaches only
    // the observer added with an empty name.
    EXPECT_EQ(seen, (std::vector<std::string>{"filtered:row-1", "any:uploadCompleted", "all:uploadCompleted",
                                              "any:uploadCompleted", "all:uploadCompleted", "all:uploadsCleared"}));
}

TEST(NotificationCenter, RemovedObserverIsNotCalledEvenWithinTheSamePost) {
    NotificationCenter center;
    int secondCalls = 0;
    NotificationCenter::ObserverId second = 0;
    // The first observer is added first, so it runs first and removes the second before the same
    // post gets to it; secondCalls staying 0 after two posts shows removal takes effect at once.
    center.addObserver("x", [&](const Notification&) { center.removeObserver(second); });
    second = center.addObserver("x", [&](const Notification&) { ++secondCalls; });
    center.post("x");
    center.post("x");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, SaysWhetherAPostWouldReachAnyone) {
    NotificationCenter center;
    EXPECT_FALSE(center.hasObservers("x"));
    const auto named = center.addObserver("x", [](const Notification&) {});
    EXPECT_TRUE(center.hasObservers("x"));
    EXPECT_FALSE(center.hasObservers("y"));
    const auto everyName = center.addObserver("", [](const Notification&) {});
    // An observer of every name makes any name report observers.
    EXPECT_TRUE(center.hasObservers("y"));
    center.removeObserver(everyName);
    center.removeObserver(named);
    EXPECT_FALSE(center.hasObservers("x"));
    EXPECT_FALSE(center.hasObservers("y"));
}

TEST(NotificationCenter, ObserverWithExecutorIsCalledThere) {
    NotificationCenter center;
    SerialExecutor executor("test.observer");
    std::promise<bool> onExecutor;
    // isCurrent is read inside the callback on the executor's thread; get() below blocks until
    // that callback has run.
    center.addObserver("x", nullptr, &executor, [&](const Notification&) { onExecutor.set_value(executor.isCurrent()); });
    center.post("x");
    EXPECT_TRUE(onExecutor.get_future().get());
}

TEST(NotificationCenter, ScopedObserverStopsObservingWhenDestroyed) {
    NotificationCenter center;
    int calls = 0;
    {
        ScopedObserver scoped(center, center.addObserver("x", [&](const Notification&) { ++calls; }));
        center.post("x");
    }
    center.post("x");
    EXPECT_EQ(calls, 1);
}

// A thread of a process-wide executor may let go of an observer's owner
// while the process exits, after static destruction began. Here the
// exit handler that lets the thread go is registered before the default
// centre is first used, so it runs after the centre would be destroyed.
TEST(NotificationCenterDeathTest, TheDefaultCenterOutlivesTheProcessExit) {
    // The threadsafe style runs the death test in a freshly started process, so defaultCenter is
    // first created inside the block, after the atexit handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where the centre is not yet made
    EXPECT_EXIT(
        {
            static std::atomic<bool> exiting{false};
            static std::atomic<bool> removed{false};
            std::atexit([] {
                // Exit handlers and static destructors run in reverse order of registration, so
                // this handler runs after the default centre's destruction point and holds the
                // exit until the thread below has removed its observer.
                exiting = true;
                while (!removed) std::this_thread::yield();
            });
            const auto id = NotificationCenter::defaultCenter().addObserver("late", [](const Notification&) {});
            std::thread([id] {
                while (!exiting) std::this_thread::yield();
                // Exit code 0 shows this call did not crash on a centre whose destruction point
                // had passed.
                NotificationCenter::defaultCenter().removeObserver(id);
                removed = true;
            }).detach();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvane
