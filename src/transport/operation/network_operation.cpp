/*
 * Holds each NetworkOperation field behind fieldsMutex_. Each getter returns a copy taken under
 * the lock, and each setter replaces the field under it. The scheduler and owners can therefore
 * read and write info, conditions, retry count and runtime from different threads without seeing a
 * half-written value.
 */
#include "transport/operation/network_operation.h"

#include <utility>

namespace tolvane {

OperationInfo NetworkOperation::info() const {
    std::lock_guard lock(fieldsMutex_);
    // A copy, so the caller keeps a stable value after the lock is released.
    return info_;
}

void NetworkOperation::setInfo(OperationInfo info) {
    std::lock_guard lock(fieldsMutex_);
    info_ = std::move(info);
}

RunnableConditions NetworkOperation::allowedConditions() const {
    std::lock_guard lock(fieldsMutex_);
    return allowedConditions_;
}

void NetworkOperation::setAllowedConditions(RunnableConditions conditions) {
    std::lock_guard lock(fieldsMutex_);
    allowedConditions_ = std::move(conditions);
}

int NetworkOperation::retryCount() const {
    std::lock_guard lock(fieldsMutex_);
    return retryCount_;
}

std::optional<double> NetworkOperation::runtime() const {
    std::lock_guard lock(fieldsMutex_);
    return runtime_;
}

// Protected in the header: only the class and its subclasses change the bookkeeping values.
void NetworkOperation::setRetryCount(int count) {
    std::lock_guard lock(fieldsMutex_);
    retryCount_ = count;
}

void NetworkOperation::setRuntime(std::optional<double> runtime) {
    std::lock_guard lock(fieldsMutex_);
    runtime_ = runtime;
}

}  // namespace tolvane
