// An operation that finishes on another thread while it is being added to a
// queue must not stay in the queue: it would hold its place (and a waiter of
// the queue) forever, as no further "isFinished" notice will come.
#include "transport/operation/operation_queue.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/executor.h"
#include "test_operations.h"

namespace tolvane {
namespace {

TEST(OperationQueue, OperationFinishedWhileBeingAddedDoesNotStayQueued) {
    ConcurrentExecutor finishers("test.finishers", 1);
    OperationQueue queue("test.add-race", 1);
    for (int round = 0; round < 3000; ++round) {
        auto operation = test::DeferredOperation::make();
        // Never started by the queue: only the racing finish can end it.
        operation->setDelayOperationStart(true);
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::promise<void> finished;
        finishers.async([&, ready] {
            ready.wait();
            operation->complete();
            finished.set_value();
        });
        go.set_value();
        queue.addOperation(operation);
        finished.get_future().wait();
        ASSERT_EQ(queue.operationCount(), 0u) << "round " << round;
    }
}

}  // namespace
}  // namespace tolvane
