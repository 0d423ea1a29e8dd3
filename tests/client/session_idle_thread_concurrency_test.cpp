// Sessions made at start-up and never used keep no network thread; a task
// made on one that never ran still hears of its end when the session goes.
#include <dirent.h>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "client/session_manager.h"

namespace tolvane {
namespace {

int threadsInThisProcess() {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

class SessionIdleThreadTest : public ::testing::TestWithParam<SessionHandlerThread> {};

TEST_P(SessionIdleThreadTest, AnUnusedSessionStartsNoThread) {
    const int before = threadsInThisProcess();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<TNSDKSessionManager>> sessions;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(std::make_unique<TNSDKSessionManager>(URLSessionConfiguration::defaultConfiguration(), false,
                                                                 GetParam()));
    }
    // Threads of earlier tests may still end, none may begin.
    EXPECT_LE(threadsInThisProcess(), before);
}

TEST_P(SessionIdleThreadTest, ATaskThatNeverRanIsCancelledWhenTheSessionGoes) {
    std::atomic<int> handled{0};
    std::atomic<bool> cancelled{false};
    {
        TNSDKSessionManager session(URLSessionConfiguration::defaultConfiguration(), false, GetParam());
        URLRequest request;
        request.url = "https://tolvane.localhost:1/never";
        auto task = session.dataTask(request, std::nullopt, [&](const SessionResponse& response) {
            cancelled = response.error.has_value();
            ++handled;
        });
        ASSERT_TRUE(task);
    }
    EXPECT_EQ(handled.load(), 1);
    EXPECT_TRUE(cancelled.load());
}

INSTANTIATE_TEST_SUITE_P(HandlerThreads, SessionIdleThreadTest,
                         ::testing::Values(SessionHandlerThread::delegateExecutor, SessionHandlerThread::networkThread));

}  // namespace
}  // namespace tolvane
