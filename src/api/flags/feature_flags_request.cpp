/*
 * Builds the feature flag request over the stored token and adds whichever query parameters the
 * caller supplied.
 */
#include "api/flags/feature_flags_request.h"

#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr featureFlagsRequest(const std::optional<std::string>& prefix,
                                    const std::optional<std::string>& installationID) {
    auto request = TQAPIRequest::create(TolvaneURLs::apiV2Base() + "/featureflags", HTTPMethod::Get, storedToken());
    // A request create() could not make goes back as null, and nothing is added to it.
    if (!request) return nullptr;
    if (installationID) request->addParameter(TNSDKAPIParameter{"id", *installationID});
    if (prefix) request->addParameter(TNSDKAPIParameter{"prefix", *prefix});
    return request;
}

}  // namespace tolvane::TQAPI
