#pragma once
// Request builders of the service's REST interface that belong to no other
// module: the generic endpoint request, price lists, watermarks and the web
// session. Each returns a ready request, or nothing when none can be made;
// send it through TQAPIManager. Every builder but generateSessionRequest
// signs with the stored access token, read when the request is built.

#include <optional>
#include <string>

#include "api/tq_api_paths.h"
#include "api/tq_api_request.h"

namespace tolvane::TQAPI {

// apiBase + buildPath(endpoint, {id}, action), with the given method.
TQAPIRequestPtr endpointRequest(const std::string& id, TQAPIEndpoint endpoint,
                                std::optional<TQAPIEndpointAction> action, HTTPMethod method);

TQAPIRequestPtr watermarksRequest(const std::string& id);      // GET /api/v2/user/<id>!watermarks
TQAPIRequestPtr pricelistsRequest(const std::string& id);      // GET /api/v2/user/<id>!pricelists
TQAPIRequestPtr nodePricelistRequest(const std::string& id);   // GET /api/v2/node/<id>!pricelist
TQAPIRequestPtr deleteNodePricelistRequest(const std::string& id);  // DELETE, same path
// POST, same path, JSON body {"PricelistUri": pricelistURI}.
TQAPIRequestPtr setNodePricelistRequest(const std::string& id, const std::string& pricelistURI);
// POST apiV2Base + "/generatesession", signed with the given token.
TQAPIRequestPtr generateSessionRequest(const std::optional<OAuthCredential>& token);

}  // namespace tolvane::TQAPI
