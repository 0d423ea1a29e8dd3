// The stand-in while requests are in flight: a test may add routes (to
// override an area's default) while another request is being answered.
#include <future>

#include <gtest/gtest.h>

#include "client/session_manager.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using standin::Auth;
using standin::Fault;
using standin::RecordedRequest;
using standin::Reply;
using standin::RouteMatch;

class StandinRoutesConcurrencyTest : public test::StandinTest {};

TEST_F(StandinRoutesConcurrencyTest, RoutesAddedWhileARequestIsHeldLeaveItsRouteIntact) {
    standin.server().addRoute("GET", "/standin/held-route", Auth::none, [](const RecordedRequest&, const RouteMatch&) {
        return Reply::json(200, {{"Code", 200}, {"Which", "held"}});
    });
    standin.server().setFault("/standin/held-route", Fault::holdUntilReleased());

    TNSDKSessionManager manager(standin.sessionConfiguration(), true);
    std::promise<SessionResponse> done;
    URLRequest request;
    request.url = standin.apiURL("/standin/held-route");
    manager.dataTask(request, std::nullopt, [&done](const SessionResponse& r) { done.set_value(r); });
    ASSERT_TRUE(standin.server().waitForHeld(1));

    // Enough new routes that the route table has to grow while the held
    // request has already chosen its route.
    for (int i = 0; i < 256; ++i) {
        standin.server().addRoute("GET", "/standin/extra-" + std::to_string(i), Auth::none,
                                  [](const RecordedRequest&, const RouteMatch&) { return Reply::json(200, {{"Code", 200}}); });
    }
    standin.server().releaseHeld();

    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto response = future.get();
    ASSERT_FALSE(response.error) << response.error->description();
    ASSERT_TRUE(response.urlResponse);
    EXPECT_EQ(response.urlResponse->statusCode, 200);
    EXPECT_NE(response.responseData->find("\"Which\":\"held\""), std::string::npos) << *response.responseData;
}

}  // namespace
}  // namespace tolvane
