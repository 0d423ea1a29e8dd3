// The stand-in's cart area:
//   GET /api/v2/cart  (needs a known token) answers
//       {"Code": 200, "Response": {"Uri": "/api/v2/cart", "Cart": {...}}}
//   with an empty cart of the token's account. Tests that need another cart
//   (or a broken one) add their own route for the path; the last one wins.
#include "standin/standin_server.h"
#include "standin/test_certificates.h"

namespace tolvane::standin {

void registerCartRoutes(StandinServer& server) {
    server.addRoute("GET", "/api/v2/cart", Auth::token, [](const RecordedRequest&, const RouteMatch&) {
        const nlohmann::json cart = {{"Uri", "/api/v2/cart"},
                                     {"ItemCount", 0},
                                     {"WebUri", std::string("https://secure.") + kStandinDomain + "/cart"}};
        return Reply::json(200, {{"Code", 200},
                                 {"Message", "Ok"},
                                 {"Response", {{"Uri", "/api/v2/cart"}, {"Cart", cart}}}});
    });
}

}  // namespace tolvane::standin
