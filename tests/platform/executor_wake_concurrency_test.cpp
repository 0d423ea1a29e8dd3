// Queueing a task never waits for another thread to be scheduled. The main
// thread queues work on pools while the uploads drain; on a loaded machine
// a thread woken for an earlier task may not run for tens of milliseconds,
// and a queue that made the next post wait for it froze the main thread
// that long. Here one of a pool's two threads is held, mid-wait, in a
// signal handler (as a descheduled thread would be), and tasks are queued
// around it: every post returns while it is still held.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "platform/executor.h"

namespace tolvane {
namespace {

int heldSignalPipe[2] = {-1, -1};
std::atomic<bool> heldInHandler{false};

// Runs on the pool thread signalled: it stays here, inside its wait for a
// task, until the test writes to the pipe.
void holdThread(int) {
    heldInHandler.store(true);
    char byte = 0;
    while (::read(heldSignalPipe[0], &byte, 1) < 0) {
    }
    heldInHandler.store(false);
}

// The kernel's word on the thread: 'S' while it sleeps (waiting for a task
// or held in the handler's read).
char stateOf(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

void waitUntilSleeping(pid_t thread) {
    while (stateOf(thread) != 'S') std::this_thread::yield();
}

struct PoolThread {
    pthread_t handle;
    pid_t id;
};

TEST(ExecutorWake, AQueuedTaskNeverWaitsForAWokenThreadToRun) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds a signal for a thread until its wait ends: no thread can be held mid-wait";
#endif
    ASSERT_EQ(::pipe(heldSignalPipe), 0);
    const int holdSignal = SIGRTMIN + 3;
    struct sigaction action {};
    action.sa_handler = &holdThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(holdSignal, &action, &previous), 0);

    ConcurrentExecutor pool("test.wake", 2);
    // Both threads started and named: two tasks that meet.
    PoolThread threads[2];
    std::latch bothRunning(2);
    std::atomic<int> slots{0};
    std::atomic<int> named{0};
    for (int i = 0; i < 2; ++i) {
        pool.async([&] {
            threads[slots.fetch_add(1)] = {pthread_self(), static_cast<pid_t>(::syscall(SYS_gettid))};
            named.fetch_add(1);
            bothRunning.arrive_and_wait();
        });
    }
    while (named.load() < 2) std::this_thread::yield();
    for (const auto& thread : threads) waitUntilSleeping(thread.id);

    // The first thread is held while it waits for a task.
    const PoolThread held = threads[0];
    const PoolThread free = threads[1];
    ASSERT_EQ(::pthread_kill(held.handle, holdSignal), 0);
    while (!heldInHandler.load()) std::this_thread::yield();

    std::atomic<int> ran{0};
    // The free thread takes the first task and goes back to waiting.
    pool.async([&] { ran.fetch_add(1); });
    while (ran.load() < 1) std::this_thread::yield();
    waitUntilSleeping(free.id);

    // Two more posts while the held thread still is: neither may wait for it.
    auto posting = std::async(std::launch::async, [&] {
        pool.async([&] { ran.fetch_add(1); });
        pool.async([&] { ran.fetch_add(1); });
    });
    // Only a guard against hanging the run: posting returns at once, or
    // never while the thread is held.
    const bool posted = posting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(posted) << "queueing a task waited for a thread held elsewhere";
    EXPECT_TRUE(heldInHandler.load()) << "the thread was let go before the posts were checked";

    const char release = 1;
    ASSERT_EQ(::write(heldSignalPipe[1], &release, 1), 1);
    posting.wait();
    pool.sync([] {});
    while (ran.load() < 3) std::this_thread::yield();
    EXPECT_EQ(ran.load(), 3);

    ::sigaction(holdSignal, &previous, nullptr);
    ::close(heldSignalPipe[0]);
    ::close(heldSignalPipe[1]);
}

}  // namespace
}  // namespace tolvane
