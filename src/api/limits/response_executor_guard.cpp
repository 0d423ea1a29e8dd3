/*
 * Detects a blocking wait on the request queue's response executor and logs one fault for it. The
 * guard form looks its manager up through a weak pointer.
 */
#include "api/limits/response_executor_guard.h"

#include "api/tq_api_manager.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

bool refusesBlockingWaitHere(const TQAPIManager& manager, const char* where) {
    // Off the response executor the wait goes ahead and nothing is logged.
    if (!manager.isResponseExecutorCurrent()) return false;
    TNLogger::shared().fault(DefaultLogs::global,
                             "{} must not wait on the request queue's response executor: the reply it waits for "
                             "can only be delivered there. Answering as if the wait had run out.",
                             where);
    return true;
}

bool ResponseExecutorGuard::refusesBlockingWaitHere(const char* where) const {
    const auto manager = manager_.lock();
    return manager && tolvane::refusesBlockingWaitHere(*manager, where);
}

}  // namespace tolvane
