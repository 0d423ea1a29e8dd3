#include "api/limits/response_executor_guard.h"

#include <cstdio>
#include <cstdlib>

#include "api/tq_api_manager.h"

namespace tolvane {

void ResponseExecutorGuard::requireNotOnResponseExecutor(const char* where) const {
    const auto manager = manager_.lock();
    if (manager && manager->isResponseExecutorCurrent()) {
        std::fprintf(stderr,
                     "%s must not run on the request queue's response executor: it would wait for a reply that "
                     "only that executor can deliver\n",
                     where);
        std::abort();
    }
}

}  // namespace tolvane
