#pragma once
// Blocking waits for a reply of the shared request queue must never run on
// the queue's response executor: the reply they wait for would be delivered
// there only after the wait. This guard learns which thread that executor
// runs on (the queue answers a request-less send there at once) and stops
// the process, as programmer errors do, when a wait starts on it.

#include <atomic>
#include <memory>
#include <thread>

namespace tolvane {

class TQAPIManager;

class ResponseExecutorGuard {
public:
    explicit ResponseExecutorGuard(const std::shared_ptr<TQAPIManager>& manager);

    // Stops the process with a message naming `where` when called on the
    // response executor.
    void requireNotOnResponseExecutor(const char* where) const;
    // True once the response executor's thread is known.
    bool knowsResponseExecutor() const;

private:
    std::shared_ptr<std::atomic<std::thread::id>> responseThread_ =
        std::make_shared<std::atomic<std::thread::id>>();
};

}  // namespace tolvane
