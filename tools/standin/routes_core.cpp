// Routes that every test can lean on: an echo of what the stand-in saw, one
// that needs no signature, and one that needs a known token.
#include "standin/standin_server.h"

namespace tolvane::standin {

namespace {
nlohmann::json describe(const RecordedRequest& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return {{"Code", 200},
            {"Method", request.method},
            {"Path", request.path},
            {"Query", request.query},
            {"Body", request.body},
            {"Headers", headers},
            {"Token", request.oauthToken}};
}
}  // namespace

void registerCoreRoutes(StandinServer& server) {
    server.addRoute("*", "/standin/echo", Auth::signature,
                    [](const RecordedRequest& request, const RouteMatch&) { return Reply::json(200, describe(request)); });
    server.addRoute("*", "/standin/open", Auth::none,
                    [](const RecordedRequest& request, const RouteMatch&) { return Reply::json(200, describe(request)); });
    server.addRoute("*", "/standin/private", Auth::token,
                    [](const RecordedRequest& request, const RouteMatch&) { return Reply::json(200, describe(request)); });
}

}  // namespace tolvane::standin
