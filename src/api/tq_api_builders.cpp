/*
 * Builds requests of the service's REST interface for price lists, watermarks and the web session.
 * Each endpoint request joins TolvaneURLs::apiBase() with a path from buildPath and signs it with
 * storedToken(). The session request instead posts to apiV2Base() with the token the caller
 * passes.
 */
#include "api/tq_api_builders.h"

#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane::TQAPI {

TQAPIRequestPtr endpointRequest(const std::string& id, TQAPIEndpoint endpoint,
                                std::optional<TQAPIEndpointAction> action, HTTPMethod method) {
    // Only one id is used: id "abc" with user and watermarks gives "/api/v2/user/abc!watermarks".
    const std::string path = buildPath(endpoint, std::vector<std::string>{id}, action);
    return TQAPIRequest::create(TolvaneURLs::apiBase() + path, method, storedToken());
}

TQAPIRequestPtr watermarksRequest(const std::string& id) {
    return endpointRequest(id, TQAPIEndpoint::user, TQAPIEndpointAction::watermarks, HTTPMethod::Get);
}

TQAPIRequestPtr pricelistsRequest(const std::string& id) {
    return endpointRequest(id, TQAPIEndpoint::user, TQAPIEndpointAction::pricelists, HTTPMethod::Get);
}

TQAPIRequestPtr nodePricelistRequest(const std::string& id) {
    return endpointRequest(id, TQAPIEndpoint::node, TQAPIEndpointAction::pricelist, HTTPMethod::Get);
}

TQAPIRequestPtr deleteNodePricelistRequest(const std::string& id) {
    return endpointRequest(id, TQAPIEndpoint::node, TQAPIEndpointAction::pricelist, HTTPMethod::Delete);
}

TQAPIRequestPtr setNodePricelistRequest(const std::string& id, const std::string& pricelistURI) {
    auto request = endpointRequest(id, TQAPIEndpoint::node, TQAPIEndpointAction::pricelist, HTTPMethod::Post);
    // create may yield no request, so the body is set only on a real one and a null is passed on
    // as it is.
    if (request) request->setBodyParameter("PricelistUri", pricelistURI);
    return request;
}

TQAPIRequestPtr generateSessionRequest(const std::optional<OAuthCredential>& token) {
    return TQAPIRequest::create(TolvaneURLs::apiV2Base() + "/generatesession", HTTPMethod::Post, token);
}

}  // namespace tolvane::TQAPI
