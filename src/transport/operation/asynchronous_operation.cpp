#include "transport/operation/asynchronous_operation.h"

namespace tolvane {

bool AsynchronousOperation::isReady() const {
    return Operation::isReady() && state() == OperationState::ready && !delayOperationStart();
}

bool AsynchronousOperation::delayOperationStart() const {
    std::lock_guard lock(hooksMutex_);
    return delayOperationStart_;
}

void AsynchronousOperation::setDelayOperationStart(bool delay) {
    bool cleared = false;
    {
        std::lock_guard lock(hooksMutex_);
        cleared = delayOperationStart_ && !delay;
        delayOperationStart_ = delay;
    }
    if (cleared) announceReadinessChange();
}

std::function<bool()> AsynchronousOperation::shouldStartMainBlock() const {
    std::lock_guard lock(hooksMutex_);
    if (!shouldStartMainBlock_) return [] { return true; };
    return shouldStartMainBlock_;
}

void AsynchronousOperation::setShouldStartMainBlock(std::function<bool()> block) {
    std::lock_guard lock(hooksMutex_);
    shouldStartMainBlock_ = std::move(block);
}

std::function<void()> AsynchronousOperation::beforeStartingMainBlock() const {
    std::lock_guard lock(hooksMutex_);
    return beforeStartingMainBlock_;
}

void AsynchronousOperation::setBeforeStartingMainBlock(std::function<void()> block) {
    std::lock_guard lock(hooksMutex_);
    beforeStartingMainBlock_ = std::move(block);
}

void AsynchronousOperation::start() {
    // A queue starts an operation once; a stray second call must not run the
    // work again.
    if (state() != OperationState::ready) return;

    for (const auto& dependency : dependencies()) {
        if (dependency->isCancelled()) {
            cancel();
            finish();
            return;
        }
    }
    if (isCancelled()) {
        finish();
        return;
    }
    if (!shouldStartMainBlock()()) {
        cancel();
        finish();
        return;
    }
    if (auto before = beforeStartingMainBlock()) before();
    // Refused when a concurrent cancel() of a subclass already finished the
    // operation: then the work must not begin.
    if (!setState(OperationState::executing)) return;
    main();
}

}  // namespace tolvane
