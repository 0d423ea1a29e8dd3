#pragma once
// Blocking waits for a reply of the shared request queue must never run on
// the queue's response executor: the reply they wait for would be delivered
// there only after the wait. This guard stops the process, as programmer
// errors do, when such a wait starts on it.

#include <memory>

namespace tolvane {

class TQAPIManager;

class ResponseExecutorGuard {
public:
    explicit ResponseExecutorGuard(const std::shared_ptr<TQAPIManager>& manager) : manager_(manager) {}

    // Stops the process with a message naming `where` when called on the
    // response executor.
    void requireNotOnResponseExecutor(const char* where) const;

private:
    std::weak_ptr<TQAPIManager> manager_;
};

}  // namespace tolvane
