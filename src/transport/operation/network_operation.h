#pragma once
// What the network operation scheduler needs of every operation it runs: a
// kind identifier, the owner's tag, the conditions under which it may run,
// two bookkeeping values and a reset. Only operations (classes derived from
// Operation, in practice AsynchronousOperation) implement it, so the
// scheduler can reach the operation with std::dynamic_pointer_cast.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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

    virtual OperationInfo info() const;
    virtual void setInfo(OperationInfo info);
    virtual RunnableConditions allowedConditions() const;
    virtual void setAllowedConditions(RunnableConditions conditions);
    // 0 and absent at construction; only reset() changes them.
    virtual int retryCount() const;
    virtual std::optional<double> runtime() const;
    // Clears the operation's results as its class defines.
    virtual void reset() = 0;

protected:
    void setRetryCount(int count);
    void setRuntime(std::optional<double> runtime);

private:
    mutable std::mutex fieldsMutex_;  // owners and the scheduler read from different threads
    OperationInfo info_;
    RunnableConditions allowedConditions_;
    int retryCount_ = 0;
    std::optional<double> runtime_;
};

}  // namespace tolvane
