#pragma once
// Sends one request on the request queue and waits on the calling thread for
// its reply, for a bounded time measured on the process clock (a ManualClock
// moves it in tests). The account's owner objects use it from their own
// executors; on the queue's response executor the wait could only end by
// its limit while every other reply stood still, so it is refused there.

#include <chrono>
#include <memory>

#include "api/tq_api_manager.h"

namespace tolvane {

// The reply; nothing when no request was given, when the limit ran out (the
// request is then cancelled) or when called on the queue's response
// executor (a fault naming `where` is logged).
TQAPIResponsePtr sendAndWaitBounded(const std::shared_ptr<TQAPIManager>& queue, const TQAPIRequestPtr& request,
                                    std::chrono::nanoseconds limit, const char* where);

}  // namespace tolvane
