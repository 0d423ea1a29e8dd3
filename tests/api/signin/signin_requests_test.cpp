// What each sign-in request carries besides what the stand-in checks: the
// content and accept types, the "APIKey" header, how replies are read, and
// which requests the queue may merge.
#include "api/signin/signin_requests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_credentials.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"

namespace tolvane {
namespace {

// The request-token credential from the first OAuth step. The password-login and access-token
// builders take it as an argument instead of reading it from the stored-token source.
const OAuthCredential kRequestToken{"req-token", "req-secret"};

// Each test holds a scoped client credential for its lifetime. storeToken swaps the source the
// builders read the stored user token from, and TearDown clears that source so no test's token
// reaches the next test.
class SignInRequests : public ::testing::Test {
protected:
    void TearDown() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }
    void storeToken(std::optional<OAuthCredential> token) {
        // The optional is captured by value, so every call of the source returns the same token,
        // or the same nullopt.
        TQAPI::setStoredTokenSourceForTesting([token] { return token; });
    }
    // The APIKey header is expected to be "test-consumer-key", so this scoped credential has to
    // provide that consumer key. One test clears it partway through.
    testing::ScopedClientCredential credential;
};

// One row of the header table. apiKeyHeader says whether the consumer key must appear as a header.
struct TypesCase {
    const char* what;
    TQAPIRequestPtr request;
    const char* contentType;
    const char* acceptType;
    bool apiKeyHeader;
};

TEST_F(SignInRequests, EachRequestCarriesItsTypesAndKeyHeader) {
    // No stored token here, so the only key material left to check on the JSON requests is the
    // APIKey header.
    storeToken(std::nullopt);
    const char* form = "application/x-www-form-urlencoded";
    const char* json = "application/json";
    // Only the request-token and password steps carry APIKey. The password step sends a form but
    // reads JSON. Login options, CSRF and reset use JSON both ways.
    const TypesCase cases[] = {
        {"request token", TQAPI::requestTokenRequest(), form, form, true},
        {"password", TQAPI::passwordLoginRequest("a@b.c", "pw", std::nullopt, kRequestToken), form, json, true},
        {"access token", TQAPI::accessTokenRequest("v", kRequestToken), form, form, false},
        {"login options", TQAPI::loginOptionsRequest("a@b.c"), json, json, false},
        {"CSRF token", TQAPI::csrfTokenRequest(), json, json, false},
        {"password reset", TQAPI::passwordResetRequest("a@b.c", "t"), json, json, false},
    };
    for (const auto& c : cases) {
        // The loop shares one set of assertions, so the trace names the case that failed.
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.request);
        const auto wire = c.request->urlRequest();
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->value("Content-Type"), c.contentType);
        EXPECT_EQ(wire->value("Accept"), c.acceptType);
        // value() returns an optional. Comparing with nullopt asserts that the header is absent,
        // not merely empty.
        EXPECT_EQ(wire->value("APIKey"), c.apiKeyHeader ? std::optional<std::string>("test-consumer-key") : std::nullopt);
    }
}

TEST_F(SignInRequests, OAuthStepsReadTheirRepliesAsTheyCome) {
    // The three OAuth steps read their replies differently: the request token as a plain string,
    // the password step as JSON, and the access token with every option from all().
    EXPECT_EQ(TQAPI::requestTokenRequest()->responseOptions, TNSDKAPIRequestResponseOptions::string);
    EXPECT_EQ(TQAPI::passwordLoginRequest("a@b.c", "pw", "1", kRequestToken)->responseOptions,
              TNSDKAPIRequestResponseOptions::json);
    EXPECT_EQ(TQAPI::accessTokenRequest("v", kRequestToken)->responseOptions, TNSDKAPIRequestResponseOptions::all());
}

// operator== decides what the queue may merge. The two token steps compare unequal even to
// identical copies, so each of them always makes its own exchange. Login options merge only for
// the same address.
TEST_F(SignInRequests, OAuthStepsNeverMergeTheOthersDo) {
    storeToken(std::nullopt);
    EXPECT_FALSE(*TQAPI::requestTokenRequest() == *TQAPI::requestTokenRequest());
    EXPECT_FALSE(*TQAPI::accessTokenRequest("v", kRequestToken) == *TQAPI::accessTokenRequest("v", kRequestToken));
    EXPECT_TRUE(*TQAPI::loginOptionsRequest("a@b.c") == *TQAPI::loginOptionsRequest("a@b.c"));
    EXPECT_TRUE(*TQAPI::csrfTokenRequest() == *TQAPI::csrfTokenRequest());
    EXPECT_FALSE(*TQAPI::loginOptionsRequest("a@b.c") == *TQAPI::loginOptionsRequest("z@b.c"));
}

TEST_F(SignInRequests, StoredTokenSignsOptionsAndResetButNotTheCSRFToken) {
    // With a stored token present, login options and password reset carry it as oauth_token in
    // their Authorization header, while the CSRF-token request carries no Authorization header at
    // all.
    storeToken(OAuthCredential{"user-token", "user-secret"});
    for (const auto& request : {TQAPI::loginOptionsRequest("a@b.c"), TQAPI::passwordResetRequest("a@b.c", "t")}) {
        const auto wire = request->urlRequest();
        ASSERT_TRUE(wire && wire->value("Authorization"));
        EXPECT_NE(wire->value("Authorization")->find("oauth_token=\"user-token\""), std::string::npos);
    }
    EXPECT_FALSE(TQAPI::csrfTokenRequest()->urlRequest()->value("Authorization"));
}

TEST_F(SignInRequests, PasswordResetSendsItsFieldsAsJSON) {
    storeToken(std::nullopt);
    // The '+' in the address must reach the JSON body unescaped, unlike the query encoding that
    // turns it into %2B.
    const auto wire = TQAPI::passwordResetRequest("a+b@c.d", "csrf-1")->urlRequest();
    ASSERT_TRUE(wire && wire->httpBody);
    EXPECT_EQ(wire->httpMethod, "POST");
    EXPECT_EQ(nlohmann::json::parse(*wire->httpBody),
              nlohmann::json({{"source", "app"}, {"email", "a+b@c.d"}, {"_token", "csrf-1"}}));
}

// The order matters. The non-UTF-8 address is checked while the credential is still set, so its
// null comes from the address alone. Only after that is the credential cleared, and the three
// OAuth builders must then return null.
TEST_F(SignInRequests, NothingIsBuiltWithoutAConsumerCredentialOrForAnAddressThatIsNotUtf8) {
    EXPECT_FALSE(TQAPI::loginOptionsRequest("a\xFF@b.c"));
    TolvaneSDK::setClientCredential(std::nullopt);
    EXPECT_FALSE(TQAPI::requestTokenRequest());
    EXPECT_FALSE(TQAPI::passwordLoginRequest("a@b.c", "pw", std::nullopt, kRequestToken));
    EXPECT_FALSE(TQAPI::accessTokenRequest("v", kRequestToken));
}

}  // namespace
}  // namespace tolvane
