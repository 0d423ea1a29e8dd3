/*
 * Checks the request record: its UID joins the URL, the method name and an optional suffix with
 * underscores, while isEqual also compares bodies and query parameters, and unique requests add a
 * distinct tail even while the clock stands still. New requests carry JSON accept and content
 * types and the user agent current at creation, and creation gives nothing without a client
 * credential. Completion hands every queued handler the same response in order, or a fresh error
 * each when there is none, and then empties the handler list.
 */
#include "api/tq_api_request.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "core/user_agent.h"
#include "platform/clock.h"

namespace tolvane {
namespace {

const std::string kLimitsURL = "https://api.example.test/api/v2/user/jo!uploadlimits";
const std::string kResetURL = "https://api.example.test/api/v2/user!passwordresetrequest";

class TQAPIRequestTest : public ::testing::Test {
protected:
    // Held for each whole test so that create() has a client credential; one test clears it on
    // purpose to see creation refused.
    testing::ScopedClientCredential credential;
};

TEST_F(TQAPIRequestTest, UIDIsURLMethodAndSuffix) {
    const auto plain = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->UID(), kLimitsURL + "_Get");
    const auto suffixed = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt, false, "jo");
    ASSERT_TRUE(suffixed);
    EXPECT_EQ(suffixed->UID(), kLimitsURL + "_Get_jo");

    EXPECT_TRUE(plain->isEqual(*TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt)));
    EXPECT_FALSE(plain->isEqual(*suffixed));
    EXPECT_FALSE(plain->isEqual(*TQAPIRequest::create(kLimitsURL, HTTPMethod::Post, std::nullopt)));
}

// Two unique requests made while the clock stands still must still differ.
TEST_F(TQAPIRequestTest, UniqueRequestsDifferWithinOneClockTick) {
    ManualClock clock;
    // The manual clock makes both creations read the same time. It is unset before any assertion
    // runs, so no failing check can leave the current clock pointing at this stack object after
    // the test returns.
    setCurrentClock(&clock);
    const auto first = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt, true);
    const auto second = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt, true);
    setCurrentClock(nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->UID(), second->UID());
    EXPECT_FALSE(first->isEqual(*second));
    // The unique tail comes after the plain UID, so the URL and method part still reads as usual.
    EXPECT_TRUE(first->UID().starts_with(kLimitsURL + "_Get_"));
}

// Same URL and method, different bodies: two password resets for two
// addresses must never be taken for one call.
TEST_F(TQAPIRequestTest, DifferentBodiesOrQueriesAreDifferentCalls) {
    const auto reset = [](const std::string& email) {
        auto request = TQAPIRequest::create(kResetURL, HTTPMethod::Post, std::nullopt);
        request->setBodyParameter("Email", email);
        return request;
    };
    const auto a = reset("a@example.test");
    const auto b = reset("b@example.test");
    // The UID leaves the body out, so equal UIDs alone don't make two calls the same; only isEqual
    // tells these two resets apart.
    EXPECT_EQ(a->UID(), b->UID());
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_TRUE(a->isEqual(*reset("a@example.test")));

    auto page1 = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    auto page2 = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    // Query parameters count too: the same URL and method with start 1 and start 2 are different
    // pages, not one call.
    page1->addParameter({"start", 1});
    page2->addParameter({"start", 2});
    EXPECT_FALSE(page1->isEqual(*page2));
}

TEST_F(TQAPIRequestTest, NewRequestSpeaksJSONWithTheCurrentUserAgent) {
    TQNetworking::setProductToken("Tolvane/1.0-7");
    const auto request = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    // The agent is read before the reset, so the comparison is against what was current when the
    // request was made.
    const std::string agentAtCreation = TQNetworking::userAgent();
    TQNetworking::resetUserAgentForTesting();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->acceptType(), MIMEType::json);
    EXPECT_EQ(request->contentType(), MIMEType::json);
    ASSERT_FALSE(agentAtCreation.empty());
    EXPECT_EQ(request->headerParameters().at("User-Agent"), agentAtCreation);
    // urlRequest builds the form sent on the wire, and its User-Agent header must hold the same
    // value as the request's own header map.
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->value("User-Agent"), agentAtCreation);
}

TEST_F(TQAPIRequestTest, NoRequestWithoutConsumerCredential) {
    // With the credential cleared inside the test, create returns null instead of a request.
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt));
}

TEST_F(TQAPIRequestTest, CompletingWithoutResponseGivesEachHandlerItsOwnError) {
    const auto request = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    ASSERT_TRUE(request);
    std::vector<TQAPIResponsePtr> received;
    request->appendCompletionHandler([&](const TQAPIResponsePtr& r) { received.push_back(r); });
    request->appendCompletionHandler([&](const TQAPIResponsePtr& r) { received.push_back(r); });
    // With no response, each handler gets its own response object carrying error code 100, which
    // the error test maps to emptyResponse. The request stores no response and drops both
    // handlers.
    request->complete(nullptr);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0], received[1]);
    for (const auto& response : received) {
        ASSERT_TRUE(response && response->error());
        EXPECT_EQ(response->error()->code(), 100);
    }
    EXPECT_EQ(request->response(), nullptr);
    EXPECT_EQ(request->completionHandlerCount(), 0u);
}

TEST_F(TQAPIRequestTest, CompletingHandsEveryHandlerTheSameResponseInOrder) {
    const auto request = TQAPIRequest::create(kLimitsURL, HTTPMethod::Get, std::nullopt);
    ASSERT_TRUE(request);
    std::vector<std::pair<int, TQAPIResponsePtr>> received;
    for (int i = 0; i < 3; ++i) {
        request->appendCompletionHandler([&, i](const TQAPIResponsePtr& r) { received.emplace_back(i, r); });
    }
    // One shared response object; each handler must receive this very pointer, in the order the
    // handlers were added.
    const auto response = std::make_shared<const TQAPIResponse>(std::nullopt, std::string("{}"), std::nullopt);
    request->complete(response);
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].first, i);
        EXPECT_EQ(received[i].second, response);
    }
    EXPECT_EQ(request->response(), response);
    // A handler added afterwards waits for the next completion.
    request->appendCompletionHandler([&](const TQAPIResponsePtr& r) { received.emplace_back(9, r); });
    // Still three: the handler added after completion has not been called.
    EXPECT_EQ(received.size(), 3u);
}

}  // namespace
}  // namespace tolvane
