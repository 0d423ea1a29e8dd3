#include "api/limits/tq_api_upload_limits_provider.h"

#include <condition_variable>
#include <mutex>

#include "api/limits/upload_limits_request.h"
#include "api/model/upload_limits_decoding.h"
#include "api/tq_api_manager.h"
#include "core/logging/tn_logger.h"
#include "platform/clock.h"

namespace tolvane {

UploadLimitsPtr uploadLimitsFromReply(const std::optional<nlohmann::json>& json) {
    if (json && json->is_object()) {
        const auto response = json->find("Response");
        if (response != json->end()) {
            try {
                return TQAPIResponseUploadLimits::decode(*response);
            } catch (const std::exception&) {
                // Logged below, like every other unusable reply.
            }
        }
    }
    TNLogger::shared().error(DefaultLogs::global, "Failed to retrieve uploadlimits from API v2.");
    return nullptr;
}

TQAPIUploadLimitsProvider::TQAPIUploadLimitsProvider(std::shared_ptr<TQAPIManager> manager)
    : manager_(manager ? std::move(manager) : TQAPIManager::shared()), guard_(manager_) {}

void TQAPIUploadLimitsProvider::uploadLimits(const std::string& username, Completion completion) {
    manager_->send(TQAPI::uploadLimitsRequest(username), true,
                   [completion = std::move(completion)](const TQAPIResponsePtr& response) {
                       // Status and transport error are not consulted: only
                       // a usable "Response" counts.
                       auto limits = uploadLimitsFromReply(response ? response->json() : std::nullopt);
                       if (completion) completion(std::move(limits));
                   });
}

UploadLimitsPtr TQAPIUploadLimitsProvider::uploadLimits(const std::string& username) {
    guard_.requireNotOnResponseExecutor("TQAPIUploadLimitsProvider::uploadLimits (blocking)");
    // Shared with the completion and the alarm, which may fire after this
    // call has returned.
    struct Holder {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        bool timedOut = false;
        UploadLimitsPtr limits;
    };
    auto holder = std::make_shared<Holder>();
    // The limit runs on the process clock's alarm, so a test moves it with
    // a manual clock instead of waiting five real seconds.
    Clock& clock = currentClock();
    const auto alarm = clock.callAt(clock.monotonicNow() + blockingWaitLimit, [holder] {
        std::lock_guard lock(holder->mutex);
        holder->timedOut = true;
        holder->changed.notify_all();
    });
    uploadLimits(username, [holder](UploadLimitsPtr limits) {
        std::lock_guard lock(holder->mutex);
        holder->limits = std::move(limits);
        holder->answered = true;
        holder->changed.notify_all();
    });
    UploadLimitsPtr result;
    {
        std::unique_lock lock(holder->mutex);
        holder->changed.wait(lock, [&] { return holder->answered || holder->timedOut; });
        if (holder->answered) result = holder->limits;  // a late answer is dropped
    }
    clock.cancel(alarm);
    return result;
}

}  // namespace tolvane
