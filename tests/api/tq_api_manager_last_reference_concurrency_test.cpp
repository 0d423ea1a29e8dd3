// A completion may hold the last reference to its queue (a caller that
// captured the queue to send a follow-up request, say). Dropping it there
// destroys the queue on its own response executor, which must not try to
// join itself.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "api/tq_api_manager.h"

namespace tolvane {
namespace {

TEST(TQAPIManagerLastReference, ACompletionMayHoldTheLastReferenceToItsQueue) {
    auto holder = TQAPIManager::create(URLSessionConfiguration{});
    std::promise<void> callerLetGo;
    auto letGo = callerLetGo.get_future().share();
    std::promise<bool> done;
    auto finished = done.get_future();
    // No request: the queue answers at once on its response executor. The
    // caller keeps its own reference until send() has returned, as any
    // caller must; the completion then holds the last one.
    holder->send(nullptr, false, [keep = holder, letGo, &done](const TQAPIResponsePtr& response) mutable {
        const bool onResponseExecutor = keep->isResponseExecutorCurrent();
        letGo.wait();
        keep.reset();  // the queue ends here, on its own response executor
        done.set_value(onResponseExecutor && response && response->error());
    });
    holder.reset();
    callerLetGo.set_value();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(finished.get());
}

}  // namespace
}  // namespace tolvane
