#pragma once
// The read requests whose replies the records wrap: the expansions that make
// the service nest a node's highlight image (with its small size) and a
// gallery's album into the reply, one page of a node's children, one node,
// and the signed-in user with the biography and cover images.
//
// Every request is a unique GET (never merged with another) signed with the
// stored access token, addressed to the API base followed by a service path.
// Paths come from the service's own replies, so a path that is not a plain
// "/api/v2..." path (a query, a fragment, "..", white space, a host part)
// makes no request: outside text never reshapes the address.

#include <optional>
#include <string>
#include <string_view>

#include "api/tq_api_request.h"
#include "client/request_component.h"

namespace tolvane {

enum class ImageSize { tiny, thumb, small, medium, large, xLarge, x2Large, x3Large, original };
// "ImageSizeTiny", ..., "ImageSizeOriginal".
std::string_view imageSizeName(ImageSize size);

// True for a service path this application may append to the API base.
bool isServicePath(std::string_view path);

// Nests "ImageSizes" (no own fields; links "VideoSMIL", "LargestImage",
// "ImageSizeCustom") with "LargestImage" capped at "ImageSizeSmall" into
// `expansion`, plus "ImageMetadata" (two date fields) when asked, and keeps
// the links "ImageSizes" and "ImageMetadata" on `expansion` either way.
void addImageSizesExpansion(TNSDKAPIExpansion& expansion, bool includeMetadata);

// Inline expansion of "HighlightImage" (with the image sizes) and "Album",
// keeping only those two links on the request.
void addHighlightImageExpansion(TQAPIRequest& request);

// GET apiBase + path: the unique, signed request every builder starts from.
TQAPIRequestPtr makeServiceGetRequest(const std::string& path);
// The same, signed with `token` instead of the stored one (a sign-in checks
// the account with its new token before storing it).
TQAPIRequestPtr makeServiceGetRequest(const std::string& path, const std::optional<OAuthCredential>& token);

// GET one node with the highlight-image expansion.
TQAPIRequestPtr makeNodeRequest(const std::string& nodeUri);

// GET apiBase + node uri + "!children" with "count" and "start" (1-based) and
// the highlight-image expansion.
TQAPIRequestPtr makeChildrenPageRequest(const std::string& uri, long long start, long long count);

// GET apiBase + (uri or "/api/v2!authuser"), inline "UserTrial" and, when both
// can be made, "BioImage" and "CoverImage" with their fields and image sizes.
TQAPIRequestPtr makeAuthUserRequest(const std::optional<std::string>& uri = std::nullopt);
// "/api/v2!authuser" as above, signed with `token`.
TQAPIRequestPtr makeAuthUserRequestWithToken(const OAuthCredential& token);

}  // namespace tolvane
