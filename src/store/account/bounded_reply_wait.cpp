/*
 * Sends one request and blocks the caller until its reply arrives or the limit runs out,
 * cancelling it when the limit runs out.
 */
#include "store/account/bounded_reply_wait.h"

#include "api/limits/bounded_answer_wait.h"
#include "api/limits/response_executor_guard.h"

namespace tolvane {

TQAPIResponsePtr sendAndWaitBounded(const std::shared_ptr<TQAPIManager>& queue, const TQAPIRequestPtr& request,
                                    std::chrono::nanoseconds limit, const char* where) {
    if (!request || !queue) return nullptr;
    // Waiting here on the queue's response executor would stall every reply, this one included, so
    // it returns nothing at once.
    if (refusesBlockingWaitHere(*queue, where)) return nullptr;
    auto reply = waitForAnswer<TQAPIResponsePtr>(limit, [&](std::function<void(TQAPIResponsePtr)> deliver) {
        queue->send(request, true, [deliver = std::move(deliver)](const TQAPIResponsePtr& response) { deliver(response); });
    });
    // No reply within the limit.
    if (!reply) {
        queue->cancel(request);
        return nullptr;
    }
    return *reply;
}

}  // namespace tolvane
