/*
 * Builds the upload-limits request for one user: the percent-encoded name becomes one path
 * segment, the path is joined to the API base URL, and the request is a GET with the stored token.
 */
#include "api/limits/upload_limits_request.h"

#include "api/tq_api_paths.h"
#include "api/tq_api_stored_token.h"
#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr uploadLimitsRequest(const std::string& username) {
    const std::string path = buildPath(TQAPIEndpoint::user, std::vector<std::string>{oauthPercentEncode(username)},
                                       TQAPIEndpointAction::uploadLimits);
    return TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Get, storedToken());
}

}  // namespace tolvane::TQAPI
