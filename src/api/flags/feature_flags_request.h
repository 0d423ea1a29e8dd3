#pragma once
// GET /api/v2/featureflags, signed with the stored access token when one
// exists, with the query parameters "id" (this installation) and "prefix"
// (which flags), each only when given, in that order.

#include <optional>
#include <string>

#include "api/tq_api_request.h"

namespace tolvane::TQAPI {

// Nothing when no request can be made (no consumer credential).
TQAPIRequestPtr featureFlagsRequest(const std::optional<std::string>& prefix,
                                    const std::optional<std::string>& installationID);

}  // namespace tolvane::TQAPI
