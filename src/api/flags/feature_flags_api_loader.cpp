/*
 * Fetches a feature flag record from the service by sending one request through the request queue.
 * The calling thread blocks until the answer arrives or the wait limit passes. The queue's
 * callback turns the reply into either a record or an exception, and both travel back in one
 * variant, so an error raised on the queue's thread is rethrown on the caller's. Failures are
 * reported as FeatureFlagFetchError. The api kind covers a missing request, a failed exchange, a
 * time-out or a reply without the expected objects. The decode kind covers a record that cannot be
 * read.
 */
#include "api/flags/feature_flags_api_loader.h"

#include <exception>
#include <variant>

#include "api/flags/feature_flag_errors.h"
#include "api/flags/feature_flags_request.h"
#include "api/limits/bounded_answer_wait.h"
#include "api/tq_api_manager.h"

namespace tolvane {
namespace {

// The record in one reply, or the error that explains why there is none.
FeatureFlags featureFlagsFromResponse(const TQAPIResponsePtr& response) {
    // The reply's error is checked first, so it wins even when the reply also carries a body.
    if (response && response->error()) {
        throw FeatureFlagFetchError::api("Failed to fetch feature flags from API due to " +
                                         std::string(description(response->error()->type())) + ".");
    }
    if (!response || !response->json()) throw FeatureFlagFetchError::api("Response does not contain valid data.");
    const auto& json = *response->json();
    const auto envelope = json.find("Response");
    // Both levels must be objects: a list or text under either name fails the same way as a
    // missing one.
    if (envelope == json.end() || !envelope->is_object()) {
        throw FeatureFlagFetchError::api("Response JSON does not contain feature flags.");
    }
    const auto root = envelope->find("FeatureFlagsRoot");
    if (root == envelope->end() || !root->is_object()) {
        throw FeatureFlagFetchError::api("Response JSON does not contain feature flags.");
    }
    try {
        return FeatureFlags::decode(*root);
    } catch (const std::exception&) {
        throw FeatureFlagFetchError::decode("Failed to decode JSON to FeatureFlags.");
    }
}

}  // namespace

// Wraps a fixed identifier in a source that returns it on every load, so both constructors share
// one body.
FeatureFlagsAPILoader::FeatureFlagsAPILoader(std::optional<std::string> prefixFilter,
                                             std::optional<std::string> installationID,
                                             std::shared_ptr<TQAPIManager> manager)
    : FeatureFlagsAPILoader(std::move(prefixFilter),
                            InstallationIDSource([identifier = std::move(installationID)] { return identifier; }),
                            std::move(manager)) {}

// A missing manager means the process-wide queue. guard_ is declared after manager_, so it is
// built from the already resolved queue; swapping the two declarations would build it from an
// empty pointer.
FeatureFlagsAPILoader::FeatureFlagsAPILoader(std::optional<std::string> prefixFilter,
                                             InstallationIDSource installationID,
                                             std::shared_ptr<TQAPIManager> manager)
    : prefixFilter_(std::move(prefixFilter)),
      installationID_(std::move(installationID)),
      manager_(manager ? std::move(manager) : TQAPIManager::shared()),
      guard_(manager_) {}

FeatureFlags FeatureFlagsAPILoader::loadFeatureFlags() {
    // The identifier is requested anew on each load, not once at construction.
    auto request = TQAPI::featureFlagsRequest(prefixFilter_, installationID());
    if (!request) throw FeatureFlagFetchError::api("Failed to create feature flags request.");
    // A time-out is reported with the same text as a session error, so callers cannot tell the two
    // apart.
    const auto timedOut = [] {
        return FeatureFlagFetchError::api("Failed to fetch feature flags from API due to " +
                                          std::string(description(TQAPIErrorType::sessionError)) + ".");
    };
    // Checked before any waiting starts: on the queue's response executor, the load fails at once
    // with the time-out error.
    if (guard_.refusesBlockingWaitHere("FeatureFlagsAPILoader::loadFeatureFlags")) throw timedOut();
    // The record, or the error that explains why there is none.
    using Outcome = std::variant<FeatureFlags, std::exception_ptr>;
    auto outcome = waitForAnswer<Outcome>(blockingWaitLimit, [this, &request](auto answer) {
        manager_->send(request, true, [answer = std::move(answer)](const TQAPIResponsePtr& response) {
            // The catch-all makes sure answer is still called when the conversion throws anything
            // at all.
            try {
                answer(featureFlagsFromResponse(response));
            } catch (...) {
                answer(std::current_exception());
            }
        });
    });
    if (!outcome) {
        // The queue still completes the request later; its answer is dropped.
        throw timedOut();
    }
    // rethrow_exception keeps the original type, so the caller catches the FeatureFlagFetchError
    // itself rather than a wrapper.
    if (auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
    return std::get<FeatureFlags>(std::move(*outcome));
}

}  // namespace tolvane
