/*
 * Tests SerialExecutor and ConcurrentExecutor. The serial executor must run 200 tasks in the order
 * given with none overlapping, and its destructor must drain the queue. Its sync, called from its
 * own thread, runs the task inline. The concurrent executor must run as many tasks at once as its
 * width, here three.
 */
#include "platform/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace tolvane {
namespace {

TEST(SerialExecutor, RunsTasksOneAtATimeInSubmissionOrder) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialExecutor executor("test.serial");
        for (int i = 0; i < 200; ++i) {
            executor.async([&, i] {
                // A nonzero result from fetch_add means another task was still running.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
    }  // the destructor drains the queue
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialExecutor, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking) {
    SerialExecutor executor("test.reentrant");
    bool innerRan = false;
    executor.sync([&] {
        EXPECT_TRUE(executor.isCurrent());
        // A nested sync on the same serial executor must run inline, since waiting would block the
        // only thread that could run it.
        executor.sync([&] { innerRan = true; });
    });
    EXPECT_TRUE(innerRan);
    // Once the outer sync returns, the test thread is not the executor's thread.
    EXPECT_FALSE(executor.isCurrent());
}

TEST(ConcurrentExecutor, RunsTasksInParallelUpToItsWidth) {
    ConcurrentExecutor executor("test.concurrent", 3);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < 3; ++i) {
        // Held by shared_ptr so each copy of the task reaches the same promise.
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        executor.async([&, released, finished] {
            started.fetch_add(1);
            // Each task blocks until release, so three tasks started means three threads are
            // running at once.
            released.wait();
            finished->set_value();
        });
    }
    // All three must be running at once, or this would never see 3.
    while (started.load() < 3) std::this_thread::yield();
    release.set_value();
    for (auto& f : done) f.get();
    EXPECT_EQ(started.load(), 3);
}

}  // namespace
}  // namespace tolvane
