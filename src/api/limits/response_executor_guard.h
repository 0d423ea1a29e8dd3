#pragma once
// Blocking waits for a reply of the shared request queue must never run on
// the queue's response executor: the reply they wait for would be delivered
// there only after the wait, so the wait could only end by its time limit
// while every other completion of the queue stood still. Such a call is a
// programmer error, but stopping the process would lose the user's work:
// the wait is refused instead, with one fault-level log line, and the caller
// answers as it does when its wait runs out.

#include <memory>

namespace tolvane {

class TQAPIManager;

// True, after logging a fault that names `where`, when called on the
// response executor of `manager`.
bool refusesBlockingWaitHere(const TQAPIManager& manager, const char* where);

class ResponseExecutorGuard {
public:
    explicit ResponseExecutorGuard(const std::shared_ptr<TQAPIManager>& manager) : manager_(manager) {}

    // As refusesBlockingWaitHere for the guarded queue (false once it is gone).
    bool refusesBlockingWaitHere(const char* where) const;

private:
    std::weak_ptr<TQAPIManager> manager_;
};

}  // namespace tolvane
