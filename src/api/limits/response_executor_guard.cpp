#include "api/limits/response_executor_guard.h"

#include <cstdio>
#include <cstdlib>

#include "api/tq_api_manager.h"

namespace tolvane {

ResponseExecutorGuard::ResponseExecutorGuard(const std::shared_ptr<TQAPIManager>& manager) {
    // The response executor is one serial thread for the queue's lifetime.
    manager->send(nullptr, true, [thread = responseThread_](const TQAPIResponsePtr&) {
        thread->store(std::this_thread::get_id());
    });
}

bool ResponseExecutorGuard::knowsResponseExecutor() const {
    return responseThread_->load() != std::thread::id();
}

void ResponseExecutorGuard::requireNotOnResponseExecutor(const char* where) const {
    if (responseThread_->load() == std::this_thread::get_id()) {
        std::fprintf(stderr,
                     "%s must not run on the request queue's response executor: it would wait for a reply that "
                     "only that executor can deliver\n",
                     where);
        std::abort();
    }
}

}  // namespace tolvane
