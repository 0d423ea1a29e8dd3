/*
 * Checks the request that TQAPI::imageSignatureRequest builds for a duplicate check: its unique
 * ID, POST method, verbosity query, OAuth header and JSON body. SearchScopeURI is left out when no
 * scope is given, and text that is not valid UTF-8 yields no request. The fixture holds a client
 * credential for the test's lifetime and a user token for signing.
 */
#include "api/duplicates/image_signature_request.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "client/tolvane_urls.h"

namespace tolvane {
namespace {

using nlohmann::json;

class ImageSignatureRequestTest : public ::testing::Test {
protected:
    testing::ScopedClientCredential credential;
    const OAuthCredential token{"user-token", "user-secret"};
};

// Two calls with identical arguments must give unequal requests, so they are never merged; each
// UID starts with the endpoint URL followed by "_Post_".
TEST_F(ImageSignatureRequestTest, EveryCheckIsAUniqueSignedPost) {
    const auto first = TQAPI::imageSignatureRequest("f1", "a.jpg", "abc", "jo", "/api/v2/node/n1", token);
    const auto second = TQAPI::imageSignatureRequest("f1", "a.jpg", "abc", "jo", "/api/v2/node/n1", token);
    ASSERT_TRUE(first && second);
    const std::string url = TolvaneURLs::apiBase() + "/api/v2/user/jo!imagesignature";
    EXPECT_TRUE(first->UID().starts_with(url + "_Post_")) << first->UID();
    EXPECT_FALSE(first->isEqual(*second)) << "two checks of the same file are never merged";

    const auto wire = first->urlRequest();
    ASSERT_TRUE(wire && wire->httpBody);
    EXPECT_EQ(wire->httpMethod, "POST");
    EXPECT_NE(wire->url.find("_verbosity=1"), std::string::npos) << wire->url;
    EXPECT_NE(wire->value("Authorization").value_or("").find("oauth_token=\"user-token\""), std::string::npos);
    EXPECT_EQ(json::parse(*wire->httpBody), json::parse(R"({
        "Metadata": {"f1": {"MD5": "abc", "FileName": "a.jpg"}},
        "ExcludeNoMatches": false, "SearchScopeURI": "/api/v2/node/n1"})"));
}

TEST_F(ImageSignatureRequestTest, WithoutAScopeTheMemberIsLeftOut) {
    const auto request = TQAPI::imageSignatureRequest("f1", "a.jpg", "abc", "jo", std::nullopt, token);
    ASSERT_TRUE(request && request->body());
    EXPECT_FALSE(json::parse(*request->body()).contains("SearchScopeURI"));
}

// A malformed UTF-8 sequence in either the file name or the file ID makes the function return an
// empty result.
TEST_F(ImageSignatureRequestTest, TextThatIsNotUTF8GivesNoRequest) {
    EXPECT_FALSE(TQAPI::imageSignatureRequest("f1", "bad\xc3(.jpg", "abc", "jo", std::nullopt, token));
    EXPECT_FALSE(TQAPI::imageSignatureRequest("f\xff", "a.jpg", "abc", "jo", std::nullopt, token));
}

}  // namespace
}  // namespace tolvane
