#pragma once
// The two album-template calls. Both are plain GETs whose UID is URL and
// method, so equal requests waiting in the queue are merged.

#include <string>

#include "api/tq_api_request.h"

namespace tolvane::TQAPI {

// GET apiBase + /api/v2/albumtemplate!systemdefault, sent without an access
// token: the service's default template is the same for everyone.
TQAPIRequestPtr systemDefaultAlbumTemplateRequest();

// GET apiBase + /api/v2/user/<username>!albumtemplates (the name percent-
// encoded, so it stays one path component), signed with the
// stored access token.
TQAPIRequestPtr albumTemplatesRequest(const std::string& username);

}  // namespace tolvane::TQAPI
