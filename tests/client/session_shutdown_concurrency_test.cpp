// Destroying a session manager while another thread is touching one of its
// tasks: the manager's owner may free what the handlers use as soon as the
// destructor returns, so the cancelled handlers must have run by then.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "client/session_manager.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

class SessionShutdownConcurrencyTest : public test::StandinTest {};

TEST_F(SessionShutdownConcurrencyTest, HandlersRunBeforeTheDestructorReturnsWhileAnotherThreadUsesATask) {
    standin.server().setFault("/standin/open", standin::Fault::holdUntilReleased());
    int lateHandlers = 0;
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> handled{false};
        std::atomic<bool> stop{false};
        std::shared_ptr<TNSessionTask> task;
        std::thread toucher;
        {
            TNSDKSessionManager manager(standin.sessionConfiguration(), true);
            URLRequest request;
            request.url = standin.apiURL("/standin/open");
            task = manager.dataTask(request, std::nullopt, [&handled](const SessionResponse&) { handled = true; });
            ASSERT_TRUE(standin.server().waitForHeld(static_cast<std::size_t>(round) + 1));
            // resume() of a running task changes nothing, but reaches the
            // session for a moment each time, as a cancel from another thread would.
            toucher = std::thread([&stop, task] {
                while (!stop.load()) task->resume();
            });
            std::this_thread::yield();
        }
        if (!handled.load()) ++lateHandlers;
        stop = true;
        toucher.join();
        EXPECT_TRUE(handled.load());
    }
    EXPECT_EQ(lateHandlers, 0) << "handlers that ran only after the manager's destructor returned";
    standin.server().releaseHeld();
}

}  // namespace
}  // namespace tolvane
