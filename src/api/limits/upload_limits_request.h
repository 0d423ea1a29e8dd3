#pragma once
// GET /api/v2/user/<user name>!uploadlimits, signed with the stored access
// token when one exists. Not unique: overlapping requests for the same
// user merge in the shared request queue.

#include <string>

#include "api/tq_api_request.h"

namespace tolvane::TQAPI {

// Nothing when no request can be made (no consumer credential). The user
// name is sent as one percent-encoded path segment, so a name holding "/",
// "?" or "#" cannot reach another resource.
TQAPIRequestPtr uploadLimitsRequest(const std::string& username);

}  // namespace tolvane::TQAPI
