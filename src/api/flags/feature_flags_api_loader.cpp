#include "api/flags/feature_flags_api_loader.h"

#include <future>

#include "api/flags/feature_flag_errors.h"
#include "api/flags/feature_flags_request.h"
#include "api/tq_api_manager.h"

namespace tolvane {
namespace {

// The record in one reply, or the error that explains why there is none.
FeatureFlags featureFlagsFromResponse(const TQAPIResponsePtr& response) {
    if (response && response->error()) {
        throw FeatureFlagFetchError::api("Failed to fetch feature flags from API due to " +
                                         std::string(description(response->error()->type())) + ".");
    }
    if (!response || !response->json()) throw FeatureFlagFetchError::api("Response does not contain valid data.");
    const auto& json = *response->json();
    const auto envelope = json.find("Response");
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

FeatureFlagsAPILoader::FeatureFlagsAPILoader(std::optional<std::string> prefixFilter,
                                             std::optional<std::string> installationID,
                                             std::shared_ptr<TQAPIManager> manager)
    : prefixFilter_(std::move(prefixFilter)),
      installationID_(std::move(installationID)),
      manager_(manager ? std::move(manager) : TQAPIManager::shared()),
      guard_(manager_) {}

FeatureFlags FeatureFlagsAPILoader::loadFeatureFlags() {
    auto request = TQAPI::featureFlagsRequest(prefixFilter_, installationID_);
    if (!request) throw FeatureFlagFetchError::api("Failed to create feature flags request.");
    guard_.requireNotOnResponseExecutor("FeatureFlagsAPILoader::loadFeatureFlags");
    // The completion settles the promise exactly once, with the record or
    // the error; the queue completes every request it is given.
    auto promise = std::make_shared<std::promise<FeatureFlags>>();
    auto answer = promise->get_future();
    manager_->send(request, true, [promise](const TQAPIResponsePtr& response) {
        try {
            promise->set_value(featureFlagsFromResponse(response));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The completion was dropped without being called.
        throw FeatureFlagFetchError::api("Failed to fetch feature flags from API due to " +
                                         std::string(description(TQAPIErrorType::emptyResponse)) + ".");
    }
}

}  // namespace tolvane
