// A node creation waiting for the process-wide lock must not occupy a slot
// of the queue that runs it: other work goes on meanwhile, and the creation
// starts once the lock is free, or ends when the wait runs out.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "api/nodes/create_node_operation.h"
#include "api/nodes/fake_node_store.h"
#include "platform/clock.h"
#include "transport/operation/operation_queue.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// The one-slot queue is what lets otherWorkRuns show whether a waiting creation still occupies the
// slot.
class CreateNodeLockWaitTest : public ::testing::Test {
protected:
    // Each call builds a creation of path A/B under the same root and overwrites finished, so a
    // caller that needs several futures must copy finished right after each call.
    std::shared_ptr<CreateNodeOperation> creation() {
        CreateNodeOperation::Parameters p;
        p.rootNodeURI = "/api/v2/node/root";
        p.nodePath = {"A", "B"};
        p.nodeStore = store;
        p.lock = &lock;
        auto operation = CreateNodeOperation::make(std::move(p));
        auto done = std::make_shared<std::promise<void>>();
        finished = done->get_future().share();
        operation->setCompletionBlock([done] { done->set_value(); });
        return operation;
    }
    // Runs a plain operation on the queue and reports whether it ran.
    bool otherWorkRuns() {
        auto ran = std::make_shared<std::promise<void>>();
        auto future = ran->get_future();
        queue.addOperation(BlockOperation::make([ran] { ran->set_value(); }));
        // The ten-second bound ends the check with false, instead of hanging, if the slot stays
        // taken.
        return future.wait_for(10s) == std::future_status::ready;
    }

    std::shared_ptr<test::FakeNodeStore> store = std::make_shared<test::FakeNodeStore>();
    NodeCreationLock lock;
    OperationQueue queue{"one slot", 1};
    std::shared_future<void> finished;
};

TEST_F(CreateNodeLockWaitTest, WaitingForTheLockLeavesTheSlotFree) {
    // The test takes the lock first, so the creation that follows must wait for it.
    auto holder = lock.request(600s, nullptr);
    const auto operation = creation();
    queue.addOperation(operation);
    EXPECT_TRUE(otherWorkRuns());
    EXPECT_TRUE(otherWorkRuns());
    // A creation that is waiting for the lock counts as neither executing nor finished.
    EXPECT_FALSE(operation->isExecuting() || operation->isFinished());
    EXPECT_EQ(lock.waitingCount(), 1u);
    EXPECT_TRUE(store->creations().empty());

    // Once the lock is released, the waiter creates the path; its node is named after the last
    // component, "B".
    holder->release();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(operation->node());
    EXPECT_EQ(operation->node()->name(), "B");
    EXPECT_FALSE(lock.isHeld());
}

TEST_F(CreateNodeLockWaitTest, ALockNotObtainedInTimeEndsTheCreation) {
    ManualClock clock;
    // With a manual clock the lock timeout follows simulated time: 599 seconds leave the wait
    // running, and the 600th second ends it.
    setCurrentClock(&clock);
    auto holder = lock.request(600s, nullptr);
    const auto operation = creation();
    queue.addOperation(operation);
    EXPECT_TRUE(otherWorkRuns());  // the creation has asked for the lock by now
    ASSERT_EQ(lock.waitingCount(), 1u);
    clock.advanceSeconds(599);
    EXPECT_FALSE(operation->isFinished());
    clock.advanceSeconds(1);
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(operation->result() && operation->result()->isFailure());
    EXPECT_EQ(operation->result()->error().kind, CreateNodeOperationError::Kind::timeoutWaitingForLock);
    EXPECT_TRUE(store->creations().empty());
    EXPECT_TRUE(lock.isHeld());  // still the holder's
    setCurrentClock(nullptr);
}

TEST_F(CreateNodeLockWaitTest, CancellingAWaitingCreationWithdrawsItFromTheLock) {
    auto holder = lock.request(600s, nullptr);
    const auto operation = creation();
    queue.addOperation(operation);
    EXPECT_TRUE(otherWorkRuns());
    ASSERT_EQ(lock.waitingCount(), 1u);
    // Cancelling removes the waiter from the lock, so the later release leaves the lock free and
    // nothing is created.
    operation->cancel();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(lock.waitingCount(), 0u);
    holder->release();
    EXPECT_FALSE(lock.isHeld());
    EXPECT_TRUE(store->creations().empty());
}

// Six creations of the same path run on four slots. Because the lock lets only one run at a time,
// root ends up with one child and every node has the same uri.
TEST_F(CreateNodeLockWaitTest, CreationsRunOneAtATime) {
    OperationQueue wide{"four slots", 4};
    std::vector<std::shared_ptr<CreateNodeOperation>> operations;
    std::vector<std::shared_future<void>> ends;
    for (int i = 0; i < 6; ++i) {
        operations.push_back(creation());
        ends.push_back(finished);
        wide.addOperation(operations.back());
    }
    for (const auto& end : ends) ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
    // Serialised creations of one path make its folders once.
    EXPECT_EQ(store->children("/api/v2/node/root").size(), 1u);
    for (const auto& operation : operations) {
        ASSERT_TRUE(operation->node());
        EXPECT_EQ(operation->node()->uri(), operations.front()->node()->uri());
    }
    EXPECT_FALSE(lock.isHeld());
}

}  // namespace
}  // namespace tolvane
