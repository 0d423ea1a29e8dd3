/*
 * Builds the two album-template GET requests against the API base URL. Only the account request
 * carries the stored token.
 */
#include "api/presets/album_template_requests.h"

#include "api/tq_api_paths.h"
#include "api/tq_api_stored_token.h"
#include "client/percent_encoding.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr systemDefaultAlbumTemplateRequest() {
    // Assembled by hand from the endpoint word, "!" and the action value, with no identifier
    // segment between them.
    const std::string path = std::string("/api/v2/") + std::string(pathWord(TQAPIEndpoint::albumTemplate)) + "!" +
                             std::string(pathValue(TQAPIEndpointAction::systemAlbumTemplateDefault));
    return TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Get, std::nullopt);
}

TQAPIRequestPtr albumTemplatesRequest(const std::string& username) {
    // The percent-encoded user name is the only identifier between the endpoint and the action.
    const std::string path =
        buildPath(TQAPIEndpoint::user, std::vector<std::string>{oauthPercentEncode(username)}, TQAPIEndpointAction::albumTemplates);
    return TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Get, storedToken());
}

}  // namespace tolvane::TQAPI
