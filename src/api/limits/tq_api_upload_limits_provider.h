#pragma once
// Asks the service for an account's upload limits through the shared
// request queue. Keeps nothing: every call is one request (equal requests
// in flight merge in the queue). A reply without a usable "Response" is a
// failure whatever its status: it logs "Failed to retrieve uploadlimits
// from API v2." and answers none, and callers fall back to the defaults.

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "api/limits/response_executor_guard.h"
#include "api/limits/upload_limits_provider.h"

namespace tolvane {

class TQAPIManager;

class TQAPIUploadLimitsProvider final : public UploadLimitsProvider {
public:
    static constexpr std::chrono::seconds blockingWaitLimit{5};

    // Over the process-wide queue, or `manager` (tests).
    explicit TQAPIUploadLimitsProvider(std::shared_ptr<TQAPIManager> manager = nullptr);

    // The completion runs on the queue's response executor.
    void uploadLimits(const std::string& username, Completion completion) override;
    // Waits at most 5 seconds by the process clock; a later answer is
    // dropped. Must not be called on the queue's response executor, which
    // would deliver the answer only after the wait: there it logs a fault
    // and answers none at once, as after a time-out.
    UploadLimitsPtr uploadLimits(const std::string& username) override;
    // Nothing is kept, so nothing is cleared.
    void clearCache() override {}

private:
    std::shared_ptr<TQAPIManager> manager_;
    ResponseExecutorGuard guard_;
};

// The limits in a reply's JSON, or none (logged) when "Response" is missing
// or does not decode.
UploadLimitsPtr uploadLimitsFromReply(const std::optional<nlohmann::json>& json);

}  // namespace tolvane
