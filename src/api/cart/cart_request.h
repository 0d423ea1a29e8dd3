#pragma once
// GET apiV2Base + "/cart": the signed-in account's cart.

#include <optional>

#include "api/tq_api_request.h"
#include "core/oauth_credential.h"

namespace tolvane::TQAPI {

// Nothing when the request cannot be made (no consumer credential).
TQAPIRequestPtr cartRequest(const std::optional<OAuthCredential>& token);

}  // namespace tolvane::TQAPI
