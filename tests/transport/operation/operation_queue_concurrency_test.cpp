// The operation queue and the operation base under real threads: width,
// dependencies, cancellation during a run. Waits are bounded waits for other
// threads, never for time to pass.
#include "transport/operation/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "test_operations.h"

namespace tolvane {
namespace {

using test::DeferredOperation;
using test::NoticeRecorder;
using namespace std::chrono_literals;

// Counts events from any thread. The count is guarded by a mutex and a condition variable, so a
// test can block until other threads reach a number. `waitFor` gives up after 20 seconds and
// returns false, so a broken queue fails an ASSERT instead of hanging the test run.
class Counter {
public:
    // The count is raised and `notify_all` is called under the same lock. Every waiter then
    // rechecks its own target, and none can miss the change between its check and its wait.
    void increment() {
        std::lock_guard lock(mutex_);
        ++value_;
        changed_.notify_all();
    }
    int value() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The predicate is `>=`, not `==`, so a count that has already gone past the target still
    // counts as reached. The return value is false only when 20 seconds pass first.
    bool waitFor(int target) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return value_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// Gets a shared owner back from a reference. This needs the operation to be owned by a
// `shared_ptr`, as `DeferredOperation::make` does; `shared_from_this` on an object with no owner
// throws `bad_weak_ptr`. The static cast is sound because the object is a `DeferredOperation`.
std::shared_ptr<DeferredOperation> sharedOf(DeferredOperation& operation) {
    return std::static_pointer_cast<DeferredOperation>(operation.shared_from_this());
}

// Work that ends on another thread once `gate` opens.
void finishLaterOn(Executor& workers, DeferredOperation& operation, std::shared_future<void> gate,
                   std::function<void()> beforeFinishing = {}) {
    // The shared pointer is captured so the operation outlives the return of its `main`.
    // `beforeFinishing` runs before `complete`, so a test can update its own state before the
    // queue can see the operation end.
    workers.async([operation = sharedOf(operation), gate, beforeFinishing] {
        gate.wait();
        if (beforeFinishing) beforeFinishing();
        operation->complete();
    });
}

// Twenty operations share a queue three wide. Eight workers are more than three, so only the
// queue's width can cap how many run at once. Each operation's work stays blocked at the gate
// until the test opens it.
TEST(OperationQueue, RunsNoMoreThanItsWidthAtOnce) {
    ConcurrentExecutor workers("test.workers", 8);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // `running` counts mains whose work has not yet called `complete`. `mostRunning` keeps the
    // highest value `running` ever reached.
    std::atomic<int> running{0}, mostRunning{0};
    Counter started, completed;
    std::vector<std::shared_ptr<DeferredOperation>> operations;
    {
        OperationQueue queue("test.width", 3);
        for (int i = 0; i < 20; ++i) {
            auto operation = DeferredOperation::make();
            operation->onMain = [&](DeferredOperation& self) {
                int now = ++running;
                // Raises `mostRunning` to `now` only if `now` is larger. On failure,
                // `compare_exchange_weak` reloads `seen` and the loop tries again. For example,
                // with `seen` 2 and `now` 3 the swap stores 3; if another thread stored 3 first,
                // `seen` becomes 3 and the loop stops.
                for (int seen = mostRunning; now > seen && !mostRunning.compare_exchange_weak(seen, now);) {
                }
                started.increment();
                // `running` drops before `complete`. This ensures a finished operation is no
                // longer counted by the time the queue can give its slot to the next one. If the
                // order were reversed, the next start could briefly push `running` to 4.
                finishLaterOn(workers, self, gate, [&] { --running; });
            };
            operation->setCompletionBlock([&] { completed.increment(); });
            operations.push_back(operation);
        }
        queue.addOperations({operations.begin(), operations.end()});

        // The gate is still closed, so once three have started none can end. That makes it certain
        // that exactly three are running while all twenty are still counted by the queue.
        ASSERT_TRUE(started.waitFor(3));
        EXPECT_EQ(queue.runningCount(), 3u);
        EXPECT_EQ(queue.operationCount(), 20u);
        // Opening the gate lets every pending and future worker go through to `complete`.
        open.set_value();
        queue.waitUntilAllOperationsAreFinished();
        // Completion blocks are counted on their own instead of being taken as done once the queue
        // wait returns.
        ASSERT_TRUE(completed.waitFor(20));
    }
    // Exactly 3 shows the width was both reached and never exceeded.
    EXPECT_EQ(mostRunning, 3);
    EXPECT_EQ(started.value(), 20);
    for (const auto& operation : operations) EXPECT_EQ(operation->mainRuns, 1);
}

TEST(OperationQueue, StartsADependentOnlyAfterItsDependencyFinished) {
    ConcurrentExecutor workers("test.workers", 2);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto check = DeferredOperation::make();
    auto upload = DeferredOperation::make();
    upload->addDependency(check);
    Counter checkStarted;
    // Records whether `check` had finished at the moment `upload`'s main ran. An ordering fault
    // then shows up as a false value, not as a race.
    std::atomic<bool> checkFinishedWhenUploadRan{false};
    check->onMain = [&](DeferredOperation& self) {
        checkStarted.increment();
        finishLaterOn(workers, self, gate);
    };
    upload->onMain = [&](DeferredOperation& self) {
        // Reads the dependency's state from inside the dependent's work, which is the point the
        // dependency rule must hold for.
        checkFinishedWhenUploadRan = check->isFinished();
        self.complete();
    };

    // The queue is four wide, so a free slot is never what holds `upload` back; only its
    // dependency can.
    OperationQueue queue("test.dependencies", 4);
    queue.addOperations({upload, check});  // added first, yet it waits
    ASSERT_TRUE(checkStarted.waitFor(1));
    // `check` has started but cannot finish while the gate is closed. `upload` must not have run
    // yet, even though it was added first.
    EXPECT_EQ(upload->mainRuns, 0);
    EXPECT_FALSE(upload->isExecuting());
    // Lets `check` finish, which must be what allows `upload` to start.
    open.set_value();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(upload->mainRuns, 1);
    EXPECT_TRUE(checkFinishedWhenUploadRan);
}

// `check` is cancelled before it is ever queued. The final loop expects `upload`, which depends on
// it, to end cancelled and without running its work as well.
TEST(OperationQueue, CancelledOperationsAndTheirDependentsFinishWithoutWork) {
    auto check = DeferredOperation::make();
    auto upload = DeferredOperation::make();
    upload->addDependency(check);
    check->cancel();
    // Waits for an operation that no queue will ever run, until cancelled.
    auto never = DeferredOperation::make();
    // `stuck` depends on `never`, which is never added to any queue. So `stuck` can only end by
    // being cancelled.
    auto stuck = DeferredOperation::make();
    stuck->addDependency(never);
    Counter completed;
    // Gives all three the same completion counter, so waits can count how many have ended.
    for (const auto& operation : {check, upload, stuck}) operation->setCompletionBlock([&] { completed.increment(); });

    OperationQueue queue("test.cancel", 2);
    queue.addOperations({check, upload, stuck});
    // Two completions are `check` and `upload`; `stuck` cannot end yet.
    ASSERT_TRUE(completed.waitFor(2));
    EXPECT_EQ(queue.operationCount(), 1u) << "the stuck one waits";
    // Cancelling must end `stuck` even though its dependency will never finish.
    stuck->cancel();
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(completed.waitFor(3));
    for (const auto& operation : {check, upload, stuck}) {
        EXPECT_TRUE(operation->isFinished());
        EXPECT_TRUE(operation->isCancelled());
        // No main ran for any of the three, cancelled or dependent.
        EXPECT_EQ(operation->mainRuns, 0);
    }
}

TEST(OperationQueue, CancelDuringARunFinishesOnceAndFreesTheSlotOnce) {
    ConcurrentExecutor workers("test.workers", 2);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto upload = DeferredOperation::make();
    // With `finishOnCancel`, cancelling the running operation finishes it at once, as the override
    // of `cancel` shows. The work still ends later on its own.
    upload->finishOnCancel = true;
    Counter started, completions, lateFinishDone;
    std::atomic<bool> lateFinishTookEffect{false};
    upload->onMain = [&](DeferredOperation& self) {
        started.increment();
        // The interrupted work calls `complete` only after the gate opens. It records whether that
        // late finish took effect.
        workers.async([operation = sharedOf(self), gate, &lateFinishTookEffect, &lateFinishDone] {
            gate.wait();
            lateFinishTookEffect = operation->complete();
            lateFinishDone.increment();
        });
    };
    upload->setCompletionBlock([&] { completions.increment(); });
    // The recorder is attached before the operation is queued, so it sees every notice the run
    // sends.
    NoticeRecorder notices(*upload);
    {
        OperationQueue queue("test.cancel-running", 1);
        queue.addOperation(upload);
        ASSERT_TRUE(started.waitFor(1));
        // The operation is executing here, so this `cancel` finishes it right away.
        upload->cancel();
        ASSERT_TRUE(completions.waitFor(1));

        // The slot is free although the interrupted work has not ended yet.
        auto next = BlockOperation::make([] {});
        Counter nextDone;
        next->setCompletionBlock([&] { nextDone.increment(); });
        queue.addOperation(next);
        ASSERT_TRUE(nextDone.waitFor(1));
        // No slot is still held by the cancelled operation once `next` is done.
        EXPECT_EQ(queue.runningCount(), 0u);

        // The late finish is let through only after the cancel's finish, and while the queue still
        // exists.
        open.set_value();
    }
    ASSERT_TRUE(lateFinishDone.waitFor(1));
    // The operation was already finished, so the late `complete` returns false and changes
    // nothing.
    EXPECT_FALSE(lateFinishTookEffect);
    EXPECT_EQ(completions.value(), 1);
    // One finish notice, even though both cancel and the work tried to finish the operation.
    EXPECT_EQ(notices.count("did isFinished"), 1);
}

// Each round, a cancel and the work's own finish are released together on two threads. Either one
// may win, and the operation must end exactly once whichever does. Three hundred rounds give the
// interleavings many chances to occur.
TEST(AsynchronousOperation, CancelRacingTheWorksOwnFinishEndsTheOperationOnce) {
    ConcurrentExecutor racers("test.racers", 2);
    for (int round = 0; round < 300; ++round) {
        auto operation = DeferredOperation::make();
        operation->finishOnCancel = true;
        std::atomic<int> completions{0};
        operation->setCompletionBlock([&] { ++completions; });
        // Started directly, with no queue and no `onMain`, the operation is left executing until
        // something finishes it.
        operation->start();
        // Attached after `start`, so only the notices from the race are counted.
        NoticeRecorder notices(*operation);

        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::promise<void> cancelled, completed;
        racers.async([&, ready] {
            ready.wait();
            operation->cancel();
            cancelled.set_value();
        });
        racers.async([&, ready] {
            ready.wait();
            operation->complete();
            completed.set_value();
        });
        // Both racers wait on the same shared future, so one `set_value` releases them at the same
        // time.
        go.set_value();
        // Both lambdas capture this round's locals by reference, so both must be done before the
        // round ends.
        cancelled.get_future().wait();
        completed.get_future().wait();

        ASSERT_TRUE(operation->isFinished());
        // The completion block runs once whether the cancel or the finish won.
        ASSERT_EQ(completions, 1) << "round " << round;
        ASSERT_EQ(notices.count("did isFinished"), 1) << "round " << round;
    }
}

// Two hundred operations in chains of five: each index that is not a multiple of 5 depends on the
// one before it. For example, 7 depends on 6 and 6 on 5, while 5 starts a new chain. Every third
// operation is cancelled from other threads while work is held at the gate.
TEST(OperationQueue, ManyOperationsCancelledAtRandomEachFinishExactlyOnce) {
    constexpr int count = 200;
    ConcurrentExecutor workers("test.workers", 6);
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::vector<std::shared_ptr<DeferredOperation>> operations;
    // A vector sized at construction, because `std::atomic` can be neither copied nor moved, so
    // the vector could not grow later.
    std::vector<std::atomic<int>> completions(count);
    Counter completed;
    for (int i = 0; i < count; ++i) {
        auto operation = DeferredOperation::make();
        operation->finishOnCancel = true;
        // Each main hands its finish to a worker held at the gate. A cancelled running operation
        // is then finished by its cancel, and the late `complete` does nothing.
        operation->onMain = [&](DeferredOperation& self) { finishLaterOn(workers, self, gate); };
        operation->setCompletionBlock([&, i] {
            ++completions[i];
            completed.increment();
        });
        // `back()` is the previous operation. The `% 5` test also skips index 0, where the vector
        // is still empty.
        if (i % 5 != 0) operation->addDependency(operations.back());
        operations.push_back(operation);
    }
    OperationQueue queue("test.stress", 4);
    queue.addOperations({operations.begin(), operations.end()});
    {
        ConcurrentExecutor cancellers("test.cancellers", 3);
        // Cancels indices 0, 3, 6, …, 198, which is 67 operations, from three threads at once.
        for (int i = 0; i < count; i += 3) cancellers.async([&, i] { operations[i]->cancel(); });
    }  // joined: every cancel has happened
    // The gate opens only after every cancel, so the uncancelled ones can finish through their
    // workers.
    open.set_value();
    // All 200 must complete, whether cancelled, dependent on a cancelled one, or run to the end.
    ASSERT_TRUE(completed.waitFor(count));
    queue.waitUntilAllOperationsAreFinished();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(completions[i].load(), 1) << i;
        // At most one main run. A cancelled operation may or may not have started before its
        // cancel.
        EXPECT_LE(operations[i]->mainRuns, 1) << i;
    }
}

// With one slot held by a blocker, all five recorders are waiting when the slot frees. Their run
// order then shows the queue's choice: higher priority first, and the order of adding among equal
// priorities.
TEST(OperationQueue, ReadyOperationsStartByPriorityThenInTheOrderAdded) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::mutex orderMutex;
    std::vector<std::string> order;
    // Each recorder appends its name under the mutex when it runs.
    auto recording = [&](std::string name, int priority) {
        auto operation = BlockOperation::make([&, name] {
            std::lock_guard lock(orderMutex);
            order.push_back(name);
        });
        operation->setQueuePriority(priority);
        return operation;
    };
    OperationQueue queue("test.priority", 1);
    // Holds the only slot until everything else is queued.
    queue.addOperation(BlockOperation::make([gate] { gate.wait(); }));
    // Added in mixed order, with lows and normals interleaved and the high one fourth.
    queue.addOperations({recording("low 1", Operation::lowQueuePriority),
                         recording("normal 1", Operation::normalQueuePriority),
                         recording("low 2", Operation::lowQueuePriority),
                         recording("high", Operation::highQueuePriority),
                         recording("normal 2", Operation::normalQueuePriority)});
    open.set_value();
    queue.waitUntilAllOperationsAreFinished();
    std::lock_guard lock(orderMutex);
    // "normal 1" comes before "normal 2" and "low 1" before "low 2", as they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"high", "normal 1", "normal 2", "low 1", "low 2"}));
}

}  // namespace
}  // namespace tolvane
