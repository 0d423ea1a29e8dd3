#pragma once
// The base of every network operation: work that begins in main() and ends
// later, on whatever thread it completes, when the subclass assigns
// `finished`. Until then a queue counts the operation as running.
//
// On top of the plain operation it adds: an operation whose dependency was
// cancelled cancels itself instead of running; a veto (`shouldStartMainBlock`)
// that the owner can use to decline the start at the last moment; a hook
// (`beforeStartingMainBlock`) that runs just before the work; and a flag
// (`delayOperationStart`) that holds the operation back from being ready.
//
// A subclass must assign `finished` when its work ends in any way (success,
// failure or cancellation). Because finishing is final, a subclass whose
// cancel() finishes at once may let its interrupted work finish again later:
// the second assignment is ignored, so completion and the "isFinished"
// notices happen exactly once.

#include <functional>
#include <memory>

#include "core/thread_safe_value.h"
#include "transport/operation/operation.h"

namespace tolvane {

class AsynchronousOperation : public Operation {
public:
    using OperationState = tolvane::OperationState;

    bool isAsynchronous() const override { return true; }
    // The platform's readiness, state `ready`, and no start delay.
    bool isReady() const override;

    OperationState state() const { return currentState(); }
    // Assigns the state with its change notices. Returns false when refused
    // (`finished` is final except for a return to `ready` by an owner that
    // reuses the operation).
    bool setState(OperationState state) { return assignState(state); }

    bool delayOperationStart() const { return delayOperationStart_.value(); }
    // Clearing the delay announces a readiness change so that a queue that
    // holds the operation notices it at once.
    void setDelayOperationStart(bool delay);

    std::function<bool()> shouldStartMainBlock() const;
    void setShouldStartMainBlock(std::function<bool()> block) {  // empty: always start
        shouldStartMainBlock_.setValue(std::move(block));
    }
    std::function<void()> beforeStartingMainBlock() const { return beforeStartingMainBlock_.value(); }
    void setBeforeStartingMainBlock(std::function<void()> block) { beforeStartingMainBlock_.setValue(std::move(block)); }

    // 1. a cancelled dependency: cancel, finish; 2. cancelled: finish;
    // 3. veto: cancel, finish; 4. before-start hook, executing, main().
    void start() override;
    void main() override {}
    void cancel() override { Operation::cancel(); }

protected:
    AsynchronousOperation() = default;
    // Convenience for subclasses: assigns `finished`; true if this call
    // finished the operation, false if it had already finished.
    bool finish() { return setState(OperationState::finished); }

private:
    TQThreadSafeValue<bool> delayOperationStart_{false};
    TQThreadSafeValue<std::function<bool()>> shouldStartMainBlock_;
    TQThreadSafeValue<std::function<void()>> beforeStartingMainBlock_;
};

}  // namespace tolvane
