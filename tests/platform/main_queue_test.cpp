#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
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

namespace tolvane {
namespace {

// A thread that is never joined may post to the main queue while the
// process exits: the queue must still stand after the statics have gone
// (a post into a destroyed queue wrote into freed memory at a test
// binary's exit). The exit runs in a child process, posting all along.
TEST(MainQueue, PostsWhileTheProcessExitsReachAQueueThatStillStands) {
    mainQueue().runPending();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<bool> posting{false};
        std::thread([&posting] {
            for (;;) {
                mainQueue().async([] {});
                posting.store(true);
            }
        }).detach();
        while (!posting.load()) std::this_thread::yield();
        std::exit(0);  // the statics go while the thread posts
    }
    // A post into a destroyed queue can also leave the exit hanging: the
    // child gets a minute at most.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the exit hung";
    }
    ASSERT_EQ(ended, child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
}  // namespace tolvane
