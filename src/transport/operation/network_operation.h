#pragma once
// What the network operation scheduler needs of every operation it runs: a
// kind identifier, the owner's tag, the conditions under which it may run,
// two bookkeeping values and a reset. Only operations (classes derived from
// Operation, in practice AsynchronousOperation) implement it, so the
// scheduler can reach the operation with std::dynamic_pointer_cast.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/thread_safe_value.h"
#include "transport/operation/runnable_conditions.h"

namespace tolvane {

// The owner's tag, compared with == by look-ups and cancellations. Empty
// (std::monostate) until the owner sets one.
using OperationInfo = std::variant<std::monostate, std::int64_t, std::string>;

class NetworkOperation {
public:
    virtual ~NetworkOperation() = default;

    // The kind of operation, by convention the class name; a subclass answers
    // its own text (e.g. "FileUploadOperation", not its base's).
    virtual std::string identifier() const = 0;

    virtual OperationInfo info() const { return info_.value(); }
    virtual void setInfo(OperationInfo info) { info_.setValue(std::move(info)); }
    virtual RunnableConditions allowedConditions() const { return allowedConditions_.value(); }
    virtual void setAllowedConditions(RunnableConditions conditions) {
        allowedConditions_.setValue(std::move(conditions));
    }
    // 0 and absent at construction; only reset() changes them.
    virtual int retryCount() const { return retryCount_.value(); }
    virtual std::optional<double> runtime() const { return runtime_.value(); }
    // Clears the operation's results as its class defines.
    virtual void reset() = 0;

protected:
    void setRetryCount(int count) { retryCount_.setValue(count); }
    void setRuntime(std::optional<double> runtime) { runtime_.setValue(runtime); }

private:
    // Owners and the scheduler read these from different threads.
    TQThreadSafeValue<OperationInfo> info_;
    TQThreadSafeValue<RunnableConditions> allowedConditions_;
    TQThreadSafeValue<int> retryCount_{0};
    TQThreadSafeValue<std::optional<double>> runtime_;
};

}  // namespace tolvane
