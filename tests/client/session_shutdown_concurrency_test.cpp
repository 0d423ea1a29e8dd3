// Destroying a session manager while another thread is touching one of its
// tasks: the manager's owner may free what the handlers use as soon as the
// destructor returns, so the cancelled handlers, and what they queued on the
// delegate executor, must have run by then, wherever handlers run.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "client/session_manager.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

class SessionShutdownConcurrencyTest : public test::StandinTest,
                                       public ::testing::WithParamInterface<SessionHandlerThread> {};

TEST_P(SessionShutdownConcurrencyTest, HandlersRunBeforeTheDestructorReturnsWhileAnotherThreadUsesATask) {
    standin.server().setFault("/standin/open", standin::Fault::holdUntilReleased());
    int lateHandlers = 0;
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> handled{false};
        std::atomic<bool> onDelegate{false};
        std::atomic<bool> followedUp{false};
        std::atomic<bool> stop{false};
        std::shared_ptr<TNSessionTask> task;
        std::thread toucher;
        {
            TNSDKSessionManager manager(standin.sessionConfiguration(), true, GetParam());
            URLRequest request;
            request.url = standin.apiURL("/standin/open");
            task = manager.dataTask(request, std::nullopt, [&](const SessionResponse&) {
                onDelegate = manager.delegateExecutor().isCurrent();
                handled = true;
                manager.delegateExecutor().async([&followedUp] { followedUp = true; });
            });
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
        EXPECT_TRUE(onDelegate.load());
        EXPECT_TRUE(followedUp.load()) << "work a handler queued while the session stopped was dropped";
    }
    EXPECT_EQ(lateHandlers, 0) << "handlers that ran only after the manager's destructor returned";
    standin.server().releaseHeld();
}

// The last holder of a manager may let it go inside one of its handlers (an
// upload operation that ends with its reply and held the session): the
// session stops there, wherever handlers run, and its other task still hears
// of its end, cancelled.
TEST_P(SessionShutdownConcurrencyTest, AManagerLetGoInsideItsOwnHandlerStopsAndEndsItsOtherTasks) {
    standin.server().setFault("/standin/open", standin::Fault::holdUntilReleased());
    auto holder = std::make_shared<std::shared_ptr<TNSDKSessionManager>>(
        std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true, GetParam()));
    std::promise<bool> heldEnded;
    URLRequest held;
    held.url = standin.apiURL("/standin/open");
    auto heldTask = (*holder)->dataTask(held, std::nullopt, [&heldEnded](const SessionResponse& response) {
        heldEnded.set_value(response.error && response.error->isCancelled());
    });
    ASSERT_TRUE(standin.server().waitForHeld(1));
    std::promise<void> quickAnswered;
    URLRequest quick;
    quick.url = standin.apiURL("/standin/download/missing");
    auto quickTask = (*holder)->dataTask(quick, std::nullopt, [holder, &quickAnswered](const SessionResponse&) {
        holder->reset();  // the last holder: the manager ends here, inside its handler
        quickAnswered.set_value();
    });
    auto answered = quickAnswered.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto ended = heldEnded.get_future();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(ended.get()) << "the held request should end cancelled with its session";
    standin.server().releaseHeld();
}

INSTANTIATE_TEST_SUITE_P(WhereHandlersRun, SessionShutdownConcurrencyTest,
                         ::testing::Values(SessionHandlerThread::delegateExecutor,
                                           SessionHandlerThread::networkThread),
                         [](const auto& info) {
                             return info.param == SessionHandlerThread::networkThread ? "NetworkThread"
                                                                                      : "DelegateExecutor";
                         });

}  // namespace
}  // namespace tolvane
