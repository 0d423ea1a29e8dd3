// The whole sign-in against the stand-in: the three steps, their signing
// rules as the service sees them, and how each failure reaches the caller.
#include <gtest/gtest.h>

#include "client/tolvane_sdk.h"
#include "signin_test_support.h"

namespace tolvane::test {
namespace {

// Paths of the three sign-in steps as the test server records them: request token, password
// authorization, access token.
const std::string kRequestTokenPath = "/services/oauth/1.0a/getRequestToken";
const std::string kPasswordPath = "/services/oauth/1.0a/authorizeWithPassword";
const std::string kAccessTokenPath = "/services/oauth/1.0a/getAccessToken";

// Adds a lookup that expects exactly one request on a path; when there is none it returns an empty
// record so later checks fail instead of indexing out of range.
class SignInLogin : public SigninStandinTest {
protected:
    standin::RecordedRequest onlyRequest(const std::string& path) {
        const auto requests = standin.server().requests(path);
        EXPECT_EQ(requests.size(), 1u) << path;
        return requests.empty() ? standin::RecordedRequest{} : requests.back();
    }
};

// The request-token step is signed with the consumer key and an empty token; the password step is
// an unsigned form; the access-token step is signed with the request token that the password form
// carried, which is then used up.
TEST_F(SignInLogin, PasswordSignInYieldsTheAccessTokenWithEachStepSignedAsTheServiceWants) {
    // Characters that would break a form body unless escaped.
    area->addAccount({.email = "ann+photos@example.com", .password = "p w&d=1+%"});

    const auto result = login("ann+photos@example.com", "p w&d=1+%");

    ASSERT_TRUE(result.ok()) << describe(result.error());
    const TQLoginResponse& response = result.value();
    ASSERT_TRUE(response.authenticatedCredentials.has_value());
    // Exactly one access token was issued, and it is the one returned.
    EXPECT_EQ(area->accessTokensIssued(), std::vector<std::string>{response.authenticatedCredentials->key});
    EXPECT_TRUE(standin.server().knowsToken(response.authenticatedCredentials->key));
    EXPECT_FALSE(response.error.has_value());
    EXPECT_FALSE(response.warnings.has_value());
    EXPECT_FALSE(response.json.has_value());  // the access-token reply is form text

    const auto requestStep = onlyRequest(kRequestTokenPath);
    EXPECT_TRUE(requestStep.signed_ && requestStep.signatureValid);
    EXPECT_EQ(requestStep.oauthToken, "");  // consumer only, empty token

    const auto passwordStep = onlyRequest(kPasswordPath);
    EXPECT_FALSE(passwordStep.signed_);
    const auto form = passwordStep.formParameters();
    EXPECT_EQ(form.at("Email"), "ann+photos@example.com");
    // The password round-trips through the form unchanged despite its space, "&", "=", "+" and
    // "%".
    EXPECT_EQ(form.at("Password"), "p w&d=1+%");
    // Without a code the form carries no OTPCode field at all.
    EXPECT_FALSE(form.contains("OTPCode"));

    const auto accessStep = onlyRequest(kAccessTokenPath);
    EXPECT_TRUE(accessStep.signed_ && accessStep.signatureValid);
    EXPECT_EQ(accessStep.oauthToken, form.at("oauth_token"));  // signed with this sign-in's request token
    EXPECT_FALSE(standin.server().knowsToken(form.at("oauth_token")));  // used up
}

// Both a missing and an empty code are treated as no code: no OTPCode is sent and the caller gets
// requiresMFACode.
TEST_F(SignInLogin, AccountWithOneTimeCodeSignsInOnceTheCodeIsGiven) {
    area->addAccount({.email = "bo@example.com", .password = "secret", .oneTimeCode = "246810"});

    for (const std::optional<std::string>& noCode : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto asked = login("bo@example.com", "secret", noCode);
        ASSERT_NE(asked.loginError(), nullptr);
        EXPECT_EQ(*asked.loginError(), LoginError::requiresMFACode);
        EXPECT_FALSE(standin.server().requests(kPasswordPath).back().formParameters().contains("OTPCode"));
    }

    const auto result = login("bo@example.com", "secret", "246810");
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(area->accessTokensIssued(), std::vector<std::string>{result.value().authenticatedCredentials->key});
    // With the code given, it is sent as OTPCode and the sign-in completes.
    EXPECT_EQ(standin.server().requests(kPasswordPath).back().formParameters().at("OTPCode"), "246810");
}

// A compromised-password flag on the account still yields the token, with the warning beside it.
TEST_F(SignInLogin, CompromisedPasswordWarningComesWithTheToken) {
    area->addAccount({.email = "cy@example.com", .password = "123456", .compromisedPassword = true});

    const auto result = login("cy@example.com", "123456");

    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_TRUE(result.value().authenticatedCredentials.has_value());
    EXPECT_EQ(result.value().warnings, std::vector<TQLoginWarning>{TQLoginWarning::compromisedPassword});
}

// forcedProblem makes the test account answer the password step with that problem text; fault
// names a step path and its fault; exactly one of loginError or queueError is expected.
struct FailureCase {
    const char* what;
    std::string password;
    std::optional<std::string> mfa;
    std::optional<std::string> forcedProblem;
    std::optional<std::pair<std::string, standin::Fault>> fault;
    std::optional<LoginError> loginError;
    std::optional<TQAPIErrorType> queueError;
};

// "Invalid" differs in case from the "invalid" problem the server sends for a wrong password, so
// it maps to unknownError like any other problem text.
TEST_F(SignInLogin, EachFailureReachesTheCallerAsItsError) {
    using standin::Fault;
    const std::vector<FailureCase> cases = {
        {"wrong password", "wrong", {}, {}, {}, LoginError::loginFailed, {}},
        {"code missing", "right", {}, {}, {}, LoginError::requiresMFACode, {}},
        {"wrong code", "right", "000000", {}, {}, LoginError::invalidMFACode, {}},
        {"problem with another case", "right", "135791", "Invalid", {}, LoginError::unknownError, {}},
        {"other problem", "right", "135791", "locked", {}, LoginError::unknownError, {}},
        {"no token pair", "right", "135791", {}, std::pair{kRequestTokenPath, Fault::failWith(500)},
         LoginError::noRequestToken, {}},
        {"no verifier", "right", "135791", {}, std::pair{kPasswordPath, Fault::failWith(500)},
         LoginError::noVerifier, {}},
        {"no access token", "right", "135791", {}, std::pair{kAccessTokenPath, Fault::failWith(503)},
         LoginError::noAccessToken, {}},
        {"connection lost", "right", "135791", {}, std::pair{kRequestTokenPath, Fault::resetConnection()}, {},
         TQAPIErrorType::sessionError},
    };
    // Each case gets its own account, so its forced problem and code apply only to it.
    int account = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string email = "case" + std::to_string(++account) + "@example.com";
        area->addAccount({.email = email, .password = "right", .oneTimeCode = "135791", .forcedProblem = c.forcedProblem});
        // Faults from the previous case are cleared before this case sets its own.
        standin.server().clearFaults();
        if (c.fault) standin.server().setFault(c.fault->first, c.fault->second);

        const auto result = login(email, c.password, c.mfa);

        ASSERT_FALSE(result.ok());
        if (c.loginError) {
            ASSERT_NE(result.loginError(), nullptr) << describe(result.error());
            EXPECT_EQ(*result.loginError(), *c.loginError);
        } else {
            ASSERT_NE(result.tqError(), nullptr) << describe(result.error());
            EXPECT_EQ(result.tqError()->type(), *c.queueError);
        }
    }
    // No case may have led to an access token.
    EXPECT_TRUE(area->accessTokensIssued().empty());
}

// loginWithCompletion passes on the step's own error: a wrong password shows as noVerifier, not
// loginFailed, along with the reply JSON holding "problem": "invalid".
TEST_F(SignInLogin, CompletionFormReportsTheStepFailureUnmappedWithItsJSON) {
    area->addAccount({.email = "di@example.com", .password = "right"});

    // The promise is held by shared_ptr so the callback keeps it alive whenever it runs.
    auto promise = std::make_shared<std::promise<TQLoginResponse>>();
    auto future = promise->get_future();
    TQAPI::loginWithCompletion("di@example.com", "wrong", std::nullopt,
                               [promise](TQLoginResponse response) { promise->set_value(std::move(response)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto response = future.get();

    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(std::get<LoginError>(*response.error), LoginError::noVerifier);
    ASSERT_TRUE(response.json.has_value());
    EXPECT_EQ(response.json->value("problem", ""), "invalid");
    EXPECT_FALSE(response.authenticatedCredentials.has_value());
}

// Without a consumer credential the sign-in fails with nilRequest before any request is sent.
TEST_F(SignInLogin, NoConsumerCredentialSendsNothing) {
    TolvaneSDK::setClientCredential(std::nullopt);  // the fixture puts it back

    const auto result = login("ann@example.com", "pw");

    ASSERT_NE(result.tqError(), nullptr) << describe(result.error());
    EXPECT_EQ(result.tqError()->type(), TQAPIErrorType::nilRequest);
    EXPECT_TRUE(standin.server().requests().empty());
}

}  // namespace
}  // namespace tolvane::test
