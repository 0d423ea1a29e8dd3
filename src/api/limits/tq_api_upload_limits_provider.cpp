/*
 * Turns one request of the shared queue into an upload-limits answer. The completion form sends
 * the request and decodes its reply through uploadLimitsFromReply. The blocking form checks the
 * response-executor guard, then wraps the completion form in waitForAnswer.
 */
#include "api/limits/tq_api_upload_limits_provider.h"

#include "api/limits/bounded_answer_wait.h"
#include "api/limits/upload_limits_request.h"
#include "api/model/upload_limits_decoding.h"
#include "api/tq_api_manager.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

UploadLimitsPtr uploadLimitsFromReply(const std::optional<nlohmann::json>& json) {
    // A reply that is not a JSON object is treated like one without "Response".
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
                       static const std::optional<nlohmann::json> none;
                       auto limits = uploadLimitsFromReply(response ? response->json() : none);
                       if (completion) completion(std::move(limits));
                   });
}

UploadLimitsPtr TQAPIUploadLimitsProvider::uploadLimits(const std::string& username) {
    // Refused where it could never be answered: no limits, as after a time-out.
    if (guard_.refusesBlockingWaitHere("TQAPIUploadLimitsProvider::uploadLimits (blocking)")) return nullptr;
    auto limits = waitForAnswer<UploadLimitsPtr>(blockingWaitLimit, [this, &username](auto answer) {
        // The completion form is reused, so the blocking wait decodes and logs exactly like a
        // queued call.
        uploadLimits(username, [answer = std::move(answer)](UploadLimitsPtr limits) { answer(std::move(limits)); });
    });
    // A wait that ran out and a reply that did not decode both end as null.
    return limits ? std::move(*limits) : nullptr;
}

}  // namespace tolvane
