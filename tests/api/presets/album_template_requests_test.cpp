/*
 * Checks the two album-template request builders: the system default is sent unsigned with the API
 * key in the query string, while the account's templates are signed with the stored token. The
 * fixture installs a fixed token source for each test and removes it afterwards. Requests with
 * equal parameters compare equal, and user names are percent-encoded into one path segment.
 */
#include "api/presets/album_template_requests.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane {
namespace {

class AlbumTemplateRequestsTest : public ::testing::Test {
protected:
    // Each request that needs a token gets the fixed "user-token"/"user-secret" pair; TearDown
    // removes the source so later tests do not see it.
    void SetUp() override {
        TQAPI::setStoredTokenSourceForTesting([] { return OAuthCredential{"user-token", "user-secret"}; });
    }
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    testing::ScopedClientCredential credential;
};

TEST_F(AlbumTemplateRequestsTest, TheSystemDefaultGoesWithoutTheAccountsToken) {
    const auto request = TQAPI::systemDefaultAlbumTemplateRequest();
    ASSERT_TRUE(request);
    const std::string url = TolvaneURLs::apiBase() + "/api/v2/albumtemplate!systemdefault";
    // A request's UID is its URL plus "_Get".
    EXPECT_EQ(request->UID(), url + "_Get");
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->httpMethod, "GET");
    EXPECT_FALSE(wire->value("Authorization"));
    EXPECT_NE(wire->url.find("APIKey=test-consumer-key"), std::string::npos) << wire->url;
    EXPECT_EQ(wire->value("Accept"), "application/json");
}

TEST_F(AlbumTemplateRequestsTest, TheAccountsTemplatesAreSignedAndMergeable) {
    const auto request = TQAPI::albumTemplatesRequest("jo");
    ASSERT_TRUE(request);
    const std::string url = TolvaneURLs::apiBase() + "/api/v2/user/jo!albumtemplates";
    EXPECT_EQ(request->UID(), url + "_Get");
    // Two separately built requests for the same user compare equal.
    EXPECT_TRUE(request->isEqual(*TQAPI::albumTemplatesRequest("jo"))) << "equal loads share one call";
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire && wire->value("Authorization"));
    EXPECT_NE(wire->value("Authorization")->find("oauth_token=\"user-token\""), std::string::npos);
}

TEST_F(AlbumTemplateRequestsTest, AUserNameStaysOnePathComponent) {
    const auto request = TQAPI::albumTemplatesRequest("x/../node/abc?y=1");
    ASSERT_TRUE(request);
    const auto wire = request->urlRequest();
    ASSERT_TRUE(wire);
    // "/", "?" and "=" become %2F, %3F and %3D, so the name cannot change the path or add a query.
    EXPECT_NE(wire->url.find("/api/v2/user/x%2F..%2Fnode%2Fabc%3Fy%3D1!albumtemplates"), std::string::npos)
        << wire->url;
}

}  // namespace
}  // namespace tolvane
