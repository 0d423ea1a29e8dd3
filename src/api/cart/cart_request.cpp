/*
 * Builds the GET request for the cart at the v2 API base plus "/cart".
 */
#include "api/cart/cart_request.h"

#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr cartRequest(const std::optional<OAuthCredential>& token) {
    return TQAPIRequest::create(TolvaneURLs::apiV2Base() + "/cart", HTTPMethod::Get, token);
}

}  // namespace tolvane::TQAPI
