// Executors start their threads with the work that needs them: start-up
// makes many that a session may never use.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/executor.h"

namespace tolvane {
namespace {

int threadsOfThisProcess() {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

TEST(LazyExecutorThreads, ExecutorsWithoutWorkStartNoThread) {
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<ThreadPoolExecutor>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<SerialExecutor>("test.idle.serial"));
        idle.push_back(std::make_unique<ConcurrentExecutor>("test.idle.concurrent", 4));
    }
    // Threads of earlier tests may still end, none may begin.
    EXPECT_LE(threadsOfThisProcess(), before);
    for (const auto& executor : idle) EXPECT_EQ(executor->startedThreads(), 0u) << executor->label();
    EXPECT_FALSE(idle.front()->isCurrent());
}

TEST(LazyExecutorThreads, WorkStartsThreadsUpToTheWidthAndNoMore) {
    ConcurrentExecutor executor("test.lazy.width", 3);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 10; ++i) {
        executor.async([&, released] {
            started.fetch_add(1);
            released.wait();
            finished.fetch_add(1);
        });
    }
    while (started.load() < 3) std::this_thread::yield();  // three run at once, or this never ends
    EXPECT_EQ(executor.startedThreads(), 3u);
    release.set_value();
    while (finished.load() < 10) std::this_thread::yield();
    EXPECT_EQ(executor.startedThreads(), 3u);
}

// A task that waits for one queued after it needs a second thread, started
// because the first is busy, not because a thread was waiting from the start.
TEST(LazyExecutorThreads, ATaskWaitingForALaterOneGetsASecondThread) {
    ConcurrentExecutor executor("test.lazy.nested", 2);
    std::promise<bool> outcome;
    executor.async([&] {
        std::promise<bool> inner;
        executor.async([&] { inner.set_value(executor.isCurrent()); });
        outcome.set_value(inner.get_future().get());
    });
    EXPECT_TRUE(outcome.get_future().get());
    EXPECT_EQ(executor.startedThreads(), 2u);
}

TEST(LazyExecutorThreads, IsCurrentOnlyOnItsOwnThreads) {
    SerialExecutor first("test.lazy.first");
    SerialExecutor second("test.lazy.second");
    std::promise<std::pair<bool, bool>> seen;
    first.async([&] { seen.set_value({first.isCurrent(), second.isCurrent()}); });
    const auto [onFirst, onSecond] = seen.get_future().get();
    EXPECT_TRUE(onFirst);
    EXPECT_FALSE(onSecond);
    EXPECT_FALSE(first.isCurrent());
    EXPECT_EQ(second.startedThreads(), 0u);
}

}  // namespace
}  // namespace tolvane
