#pragma once
// Reads the feature flags from the service: one GET of "/featureflags"
// through the shared request queue, the record taken from
// "Response" -> "FeatureFlagsRoot". The reply's status is not looked at: an
// error reply has no flags and fails as such.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/flags/feature_flags_provider.h"
#include "api/limits/response_executor_guard.h"

namespace tolvane {

class TQAPIManager;

class FeatureFlagsAPILoader final : public FeatureFlagsReader {
public:
    struct Constants {
        static constexpr const char* macPrefix = "apps.mac";
        static constexpr const char* iosPrefix = "apps.ios";
    };

    // Asked when a load builds its request (off the main thread: it may wait
    // on the keyring).
    using InstallationIDSource = std::function<std::optional<std::string>()>;

    // Over the process-wide queue, or `manager` (tests).
    FeatureFlagsAPILoader(std::optional<std::string> prefixFilter, std::optional<std::string> installationID,
                          std::shared_ptr<TQAPIManager> manager = nullptr);
    FeatureFlagsAPILoader(std::optional<std::string> prefixFilter, InstallationIDSource installationID,
                          std::shared_ptr<TQAPIManager> manager = nullptr);

    // How long loadFeatureFlags() waits for the queue's answer (process clock).
    static constexpr std::chrono::seconds blockingWaitLimit{30};

    // Blocks until the queue answers, at most blockingWaitLimit; throws
    // FeatureFlagFetchError (api, as for a failed exchange, when the wait
    // runs out). Must not be called on the queue's response executor: there
    // it logs a fault and fails at once as after a time-out.
    FeatureFlags loadFeatureFlags() override;

    const std::optional<std::string>& prefixFilter() const { return prefixFilter_; }
    std::optional<std::string> installationID() const { return installationID_ ? installationID_() : std::nullopt; }
    // The queue given at construction; none: the process-wide one.
    const std::shared_ptr<TQAPIManager>& manager() const { return manager_; }

private:
    std::optional<std::string> prefixFilter_;
    InstallationIDSource installationID_;
    std::shared_ptr<TQAPIManager> manager_;
    ResponseExecutorGuard guard_;
};

}  // namespace tolvane
