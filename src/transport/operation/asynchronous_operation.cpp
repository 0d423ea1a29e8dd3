#include "transport/operation/asynchronous_operation.h"

namespace tolvane {

bool AsynchronousOperation::isReady() const {
    return Operation::isReady() && state() == OperationState::ready && !delayOperationStart();
}

void AsynchronousOperation::setDelayOperationStart(bool delay) {
    const bool cleared = delayOperationStart_.modify([&](bool& current) {
        const bool wasDelayed = current;
        current = delay;
        return wasDelayed && !delay;
    });
    if (cleared) announceReadinessChange();
}

std::function<bool()> AsynchronousOperation::shouldStartMainBlock() const {
    auto block = shouldStartMainBlock_.value();
    if (!block) return [] { return true; };
    return block;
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
