/*
 * Checks the lifecycle rules of asynchronous operations with DeferredOperation, whose work stays
 * running until the test calls complete(). NoticeRecorder captures the will/did notices for each
 * state property so their order can be compared. The tests cover notice nesting on start and
 * finish, and that finishing is final until an owner resets to ready. They also cover the ways
 * start() ends early, hook order, readiness under dependencies and a start delay, cancellation
 * while running, repeated start, and the synchronous BlockOperation.
 */
#include "transport/operation/asynchronous_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_operations.h"

namespace tolvane {
namespace {

using test::DeferredOperation;
using test::NoticeRecorder;
using Notices = std::vector<std::string>;

TEST(AsynchronousOperation, ANormalRunAnnouncesExecutingThenFinishedInOrder) {
    auto operation = DeferredOperation::make();
    NoticeRecorder notices(*operation);
    int completions = 0;
    operation->setCompletionBlock([&] { ++completions; });
    ASSERT_TRUE(operation->isReady());

    operation->start();
    // Notices nest: the property being entered is announced first and last, wrapping the property
    // being left. The same pattern holds at finish and at reset.
    EXPECT_EQ(notices.take(), (Notices{"will isExecuting", "will isReady", "did isReady", "did isExecuting"}));
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isReady());
    EXPECT_EQ(operation->mainRuns, 1);
    // The completion block waits for the finish, not the start.
    EXPECT_EQ(completions, 0);

    EXPECT_TRUE(operation->complete());
    EXPECT_EQ(notices.take(), (Notices{"will isFinished", "will isExecuting", "did isExecuting", "did isFinished"}));
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isCancelled());
    EXPECT_EQ(completions, 1);
}

TEST(AsynchronousOperation, FinishingIsFinalAndHappensOnce) {
    auto operation = DeferredOperation::make();
    int completions = 0;
    operation->setCompletionBlock([&] { ++completions; });
    operation->start();
    ASSERT_TRUE(operation->complete());
    // Recording starts after the first finish, so any later notice would come from the rejected
    // calls below.
    NoticeRecorder notices(*operation);

    EXPECT_FALSE(operation->complete());
    // A finished operation refuses a move to executing and returns false without announcing
    // anything.
    EXPECT_FALSE(operation->setState(OperationState::executing));
    EXPECT_TRUE(notices.take().empty());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(completions, 1);

    // An owner that reuses the object returns it to ready explicitly.
    EXPECT_TRUE(operation->setState(OperationState::ready));
    EXPECT_EQ(notices.take(), (Notices{"will isReady", "will isFinished", "did isFinished", "did isReady"}));
}

// The ways start() ends without running the work.
TEST(AsynchronousOperation, StartEndsWithoutWorkWhenCancelledVetoedOrADependencyWasCancelled) {
    // vetoAnswer is what the should-start block returns; vetoAsked records whether that block is
    // expected to be consulted at all.
    struct Case {
        std::string name;
        bool cancelled;
        bool dependencyCancelled;
        bool vetoAnswer;
        bool vetoAsked;
    };
    const std::vector<Case> cases = {
        {"cancelled before start", true, false, true, false},
        {"dependency cancelled", false, true, true, false},
        {"veto", false, false, false, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto dependency = DeferredOperation::make();
        auto operation = DeferredOperation::make();
        operation->addDependency(dependency);
        bool vetoAsked = false, beforeRan = false;
        operation->setShouldStartMainBlock([&] {
            vetoAsked = true;
            return each.vetoAnswer;
        });
        operation->setBeforeStartingMainBlock([&] { beforeRan = true; });
        int completions = 0;
        operation->setCompletionBlock([&] { ++completions; });

        if (each.dependencyCancelled) dependency->cancel();
        dependency->start();  // a cancelled one ends at once, as in a queue
        dependency->complete();
        if (each.cancelled) operation->cancel();
        // Recording starts after setup, so the counts below cover start() alone.
        NoticeRecorder notices(*operation);

        ASSERT_TRUE(operation->isReady());
        operation->start();
        EXPECT_TRUE(operation->isFinished());
        // A veto answering false is reported as a cancellation, like the other two cases.
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_EQ(operation->mainRuns, 0);
        EXPECT_FALSE(beforeRan);
        // Only the veto case reaches the should-start block, so an earlier cancel or a cancelled
        // dependency ends start() before it.
        EXPECT_EQ(vetoAsked, each.vetoAsked);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(notices.count("did isExecuting"), 0);
        EXPECT_EQ(notices.count("did isFinished"), 1);
    }
}

TEST(AsynchronousOperation, HooksRunInOrderVetoThenBeforeStartThenWork) {
    auto operation = DeferredOperation::make();
    std::vector<std::string> order;
    operation->setShouldStartMainBlock([&] {
        order.push_back("veto");
        return true;
    });
    operation->setBeforeStartingMainBlock([&] {
        // The before-start block still sees the ready state, so the move to executing happens
        // after it.
        order.push_back(operation->state() == OperationState::ready ? "before (ready)" : "before (not ready)");
    });
    operation->onMain = [&](DeferredOperation& self) {
        order.push_back(self.isExecuting() ? "main (executing)" : "main (not executing)");
    };
    operation->start();
    EXPECT_EQ(order, (std::vector<std::string>{"veto", "before (ready)", "main (executing)"}));
}

TEST(AsynchronousOperation, ReadinessFollowsDependenciesAndTheStartDelay) {
    auto dependency = DeferredOperation::make();
    auto operation = DeferredOperation::make();
    operation->addDependency(dependency);
    NoticeRecorder notices(*operation);
    EXPECT_FALSE(operation->isReady());

    // The delay is set before the dependency ends, so the dependency's finish cannot make the
    // operation ready.
    operation->setDelayOperationStart(true);
    dependency->start();
    dependency->complete();
    EXPECT_GE(notices.count("did isReady"), 1) << "the dependency's end is announced";
    EXPECT_FALSE(operation->isReady()) << "held back by the delay";

    notices.take();
    // Clearing the delay is itself announced exactly once, and readiness then holds.
    operation->setDelayOperationStart(false);
    EXPECT_EQ(notices.count("did isReady"), 1);
    EXPECT_TRUE(operation->isReady());
}

TEST(AsynchronousOperation, CancelDoesNotChangeTheStateOfARunningOperation) {
    auto operation = DeferredOperation::make();
    operation->start();
    operation->cancel();
    EXPECT_TRUE(operation->isCancelled());
    // Cancelling alone leaves the state executing, and complete() still succeeds afterwards.
    EXPECT_TRUE(operation->isExecuting()) << "the subclass finishes itself";
    EXPECT_TRUE(operation->complete());
}

TEST(AsynchronousOperation, CancelWhileRunningFinishesOnceWhateverTheWorkDoesLater) {
    auto operation = DeferredOperation::make();
    // With finishOnCancel set, cancel() finishes the running operation at once.
    operation->finishOnCancel = true;
    int completions = 0;
    operation->setCompletionBlock([&] { ++completions; });
    operation->start();
    NoticeRecorder notices(*operation);

    operation->cancel();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->complete()) << "the interrupted work ends later";
    // A second cancel on a finished operation adds no finish notice and no completion run.
    operation->cancel();
    EXPECT_EQ(notices.count("did isFinished"), 1);
    EXPECT_EQ(completions, 1);
}

TEST(AsynchronousOperation, StartingTwiceRunsTheWorkOnce) {
    auto operation = DeferredOperation::make();
    operation->start();
    // The second start() arrives while the operation is executing and does not rerun the work.
    operation->start();
    EXPECT_EQ(operation->mainRuns, 1);
}

TEST(BlockOperation, RunsItsWorkAndFinishesUnlessCancelled) {
    int runs = 0;
    auto operation = BlockOperation::make([&] { ++runs; });
    // BlockOperation runs its block inside start() and is finished when start() returns.
    operation->start();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(operation->isFinished());

    auto cancelled = BlockOperation::make([&] { ++runs; });
    cancelled->cancel();
    // Cancelled before start, it finishes without running the block, so runs stays at 1.
    cancelled->start();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(cancelled->isFinished());
}

}  // namespace
}  // namespace tolvane
