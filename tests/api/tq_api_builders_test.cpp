/*
 * Checks the generic signed-request builders. Each request has a UID made of its full URL, an
 * underscore and the method name, and its wire form uses that method. Its Authorization header
 * carries the stored user token from the fixture's source. It also covers the JSON body of the
 * set-pricelist call and the explicit token of generatesession. Builders return null once the
 * consumer credential is gone.
 */
#include "api/tq_api_builders.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane {
namespace {

// SetUp installs a stored-token source, so every builder that signs with the stored token is
// expected to carry oauth_token "user-token". TearDown removes the source again.
class TQAPIBuildersTest : public ::testing::Test {
protected:
    void SetUp() override {
        TQAPI::setStoredTokenSourceForTesting([] { return OAuthCredential{"user-token", "user-secret"}; });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    testing::ScopedClientCredential credential;
};

struct BuilderCase {
    TQAPIRequestPtr request;
    std::string method;
    std::string path;
};

// For each row, the builder output is checked against the expected method and path under
// TolvaneURLs::apiBase().
TEST_F(TQAPIBuildersTest, BuildSignedRequestsForTheirPaths) {
    const BuilderCase cases[] = {
        {TQAPI::watermarksRequest("jo"), "GET", "/api/v2/user/jo!watermarks"},
        {TQAPI::pricelistsRequest("jo"), "GET", "/api/v2/user/jo!pricelists"},
        {TQAPI::nodePricelistRequest("n1"), "GET", "/api/v2/node/n1!pricelist"},
        {TQAPI::deleteNodePricelistRequest("n1"), "DELETE", "/api/v2/node/n1!pricelist"},
        {TQAPI::endpointRequest("abc", TQAPIEndpoint::folder, std::nullopt, HTTPMethod::Get), "GET",
         "/api/v2/folder/user/abc"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.request) << c.path;
        const std::string url = TolvaneURLs::apiBase() + c.path;
        // For example, watermarksRequest("jo") must have the UID apiBase +
        // "/api/v2/user/jo!watermarks_Get". Only GET and DELETE rows occur, so the ternary covers
        // every case.
        EXPECT_EQ(c.request->UID(), url + "_" + (c.method == "GET" ? "Get" : "Delete"));
        const auto wire = c.request->urlRequest();
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->httpMethod, c.method);
        EXPECT_EQ(wire->url, url);  // signed with the token: no "APIKey" in the query
        ASSERT_TRUE(wire->value("Authorization"));
        EXPECT_NE(wire->value("Authorization")->find("oauth_token=\"user-token\""), std::string::npos);
    }
}

TEST_F(TQAPIBuildersTest, SetPricelistSendsTheURIAsJSON) {
    const auto request = TQAPI::setNodePricelistRequest("n1", "/api/v2/pricelist/p9");
    ASSERT_TRUE(request);
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire && wire->httpBody);
    EXPECT_EQ(wire->httpMethod, "POST");
    // The pricelist URI travels as the single JSON field "PricelistUri", not as a query parameter.
    EXPECT_EQ(nlohmann::json::parse(*wire->httpBody), nlohmann::json({{"PricelistUri", "/api/v2/pricelist/p9"}}));
    EXPECT_EQ(wire->value("Content-Type"), "application/json");
}

// The token argument wins over the stored one: the header must name "other", although the
// fixture's source would give "user-token".
TEST_F(TQAPIBuildersTest, GenerateSessionUsesTheGivenToken) {
    const auto request = TQAPI::generateSessionRequest(OAuthCredential{"other", "s"});
    ASSERT_TRUE(request);
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->url, TolvaneURLs::apiV2Base() + "/generatesession");
    EXPECT_NE(wire->value("Authorization")->find("oauth_token=\"other\""), std::string::npos);
}

// Both builders return null once the consumer credential is cleared, even though the fixture's
// stored token is still in place.
TEST_F(TQAPIBuildersTest, NothingWithoutConsumerCredential) {
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(TQAPI::watermarksRequest("jo"));
    EXPECT_FALSE(TQAPI::generateSessionRequest(std::nullopt));
}

}  // namespace
}  // namespace tolvane
