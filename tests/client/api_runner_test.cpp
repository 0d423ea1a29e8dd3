// The request runner and the example sign-in chain against the stand-in.
#include <future>

#include <gtest/gtest.h>

#include "client/api_runner.h"
#include "client/example_api.h"
#include "client/tolvane_sdk.h"
#include "client/tolvane_urls.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using standin::Auth;
using standin::RecordedRequest;
using standin::Reply;
using standin::RouteMatch;

// Holds every argument of the result handler so a test can inspect it after the future resolves.
struct Result {
    bool success = false;
    std::optional<std::string> data, text;
    std::optional<nlohmann::json> json;
    std::optional<HTTPURLResponse> response;
    std::optional<ClientError> error;
};

class RunnerTest : public test::StandinTest {
protected:
    std::shared_ptr<TNSDKAPIManager> runner = TNSDKAPIManager::create(standin.sessionConfiguration());
    std::promise<Result> done;
    TNSDKAPIResultHandler completion() {
        return [this](bool success, const auto& data, const auto& json, const auto& text, const auto& response,
                      const auto& error) { done.set_value(Result{success, data, text, json, response, error}); };
    }
    // Waits up to 20 seconds and records a failure if no result arrived by then.
    Result wait() {
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
};

// The options ask only for a string, so the JSON reply comes back as text with no parsed JSON. A
// 404 still counts as success, with its status code preserved.
TEST_F(RunnerTest, OptionsChooseTheDecodingsAnd404IsASuccess) {
    standin.server().addRoute("GET", "/missing", Auth::none,
                              [](const RecordedRequest&, const RouteMatch&) { return Reply::json(404, {{"Code", 404}}); });
    auto request = TNSDKAPIRequest::create(standin.apiURL("/missing"), HTTPMethod::Get, std::nullopt);
    request->responseOptions = TNSDKAPIRequestResponseOptions::string;
    runner->perform(request, completion());
    auto result = wait();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.response->statusCode, 404);
    EXPECT_TRUE(result.text);
    EXPECT_FALSE(result.json);
}

// The request is built while the credential exists, then the credential is cleared, so its wire
// form cannot be made and perform reports the runner's own error instead of sending.
TEST_F(RunnerTest, RequestWithoutWireFormGivesTheRunnersError) {
    auto request = TNSDKAPIRequest::create(standin.apiURL("/standin/open"), HTTPMethod::Get, OAuthCredential{"t", "s"});
    TolvaneSDK::setClientCredential(std::nullopt);  // it can no longer be signed
    runner->perform(request, completion());
    auto result = wait();
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "TNSDKAPI");
    EXPECT_EQ(result.error->userInfo.at("userInfo"), "Invalid TNSDKAPIRequest - could not add to TNSDKAPIManager");
}

TEST_F(RunnerTest, ExampleSignInChainRunsItsThreeSteps) {
    // Shared so that the token issued in the first step outlives this scope and can be checked by
    // the second route's handler.
    auto requestToken = std::make_shared<std::pair<std::string, std::string>>();
    auto& server = standin.server();
    server.addRoute("POST", "/services/oauth/1.0a/getRequestToken", Auth::signature,
                    [&server, requestToken](const RecordedRequest&, const RouteMatch&) {
                        *requestToken = server.issueToken();
                        return Reply::text(200, "oauth_token=" + requestToken->first + "&oauth_token_secret=" +
                                                    requestToken->second + "&oauth_callback_confirmed=true");
                    });
    // Checks the form's email, password and request token. It also requires no OTPCode field,
    // since the chain was given an empty one.
    server.addRoute("POST", "/services/oauth/1.0a/authorizeWithPassword", Auth::none,
                    [requestToken](const RecordedRequest& request, const RouteMatch&) {
                        auto form = request.formParameters();
                        bool ok = form["Email"] == "a@b.test" && form["Password"] == "p w&" &&
                                  form["oauth_token"] == requestToken->first && form.count("OTPCode") == 0;
                        return ok ? Reply::json(200, {{"verifier", "v123"}}) : Reply::json(401, {{"Code", 401}});
                    });
    // The access-token step must carry the verifier v123 from the previous step in its query.
    server.addRoute("POST", "/services/oauth/1.0a/getAccessToken", Auth::token,
                    [](const RecordedRequest& request, const RouteMatch&) {
                        return request.queryParameters()["oauth_verifier"] == "v123"
                                   ? Reply::text(200, "oauth_token=acc%2Fess&oauth_token_secret=sec")
                                   : Reply::json(400, {{"Code", 400}});
                    });

    auto chain = TolvaneExampleAPI::signInChain("a@b.test", "p w&", std::string());
    ASSERT_TRUE(chain);
    runner->perform(chain, completion());
    auto result = wait();
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.response->statusCode, 200);
    // The token in the final reply is percent-decoded, so "acc%2Fess" becomes "acc/ess".
    EXPECT_EQ(TolvaneExampleAPI::token(*result.text), (OAuthCredential{"acc/ess", "sec"}));
    EXPECT_EQ(server.requests().size(), 3u);
    for (const auto& seen : server.requests()) EXPECT_FALSE(seen.signed_ && !seen.signatureValid);
}

// A credential is returned only when both oauth_token and oauth_token_secret are present, with
// their values percent-decoded.
TEST(ExampleTokenTest, ParsesOnlyCompletePairs) {
    EXPECT_EQ(TolvaneExampleAPI::token("oauth_token=a%2Fb&oauth_token_secret=c"), (OAuthCredential{"a/b", "c"}));
    EXPECT_FALSE(TolvaneExampleAPI::token("oauth_token=a"));
    EXPECT_FALSE(TolvaneExampleAPI::token("oauth_token_secret=c"));
}

}  // namespace
}  // namespace tolvane
