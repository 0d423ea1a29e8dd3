/*
 * Checks the pure helpers of the sign-in code: turning a failure body's "problem" text into a
 * LoginError, reading raw warning and login-option strings, and percent-escaping an email address
 * for a URL query. Every match is exact and case-sensitive. Unrecognised input yields unknownError
 * when a problem string is present, and nullopt otherwise.
 */
#include "api/signin/login_error.h"
#include "api/signin/signin_encoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// Any problem string that matches none of the three known texts maps to unknownError, not nullopt,
// and this includes a different letter case such as "Invalid".
TEST(LoginProblem, MapsTheServiceProblemExactly) {
    EXPECT_EQ(loginErrorForProblem(json{{"problem", "need_otp"}}), LoginError::requiresMFACode);
    EXPECT_EQ(loginErrorForProblem(json{{"problem", "invalid_otp"}}), LoginError::invalidMFACode);
    EXPECT_EQ(loginErrorForProblem(json{{"problem", "invalid"}}), LoginError::loginFailed);
    EXPECT_EQ(loginErrorForProblem(json{{"problem", "Invalid"}}), LoginError::unknownError);
    EXPECT_EQ(loginErrorForProblem(json{{"problem", "locked"}}), LoginError::unknownError);
}

// nullopt means there is no string under the exact top-level key "problem": a number value, a
// differently cased key, an empty object, an array or a nested object all leave the caller's own
// failure untouched.
TEST(LoginProblem, LeavesTheFailureAloneWithoutAProblemText) {
    EXPECT_EQ(loginErrorForProblem(json{{"problem", 3}}), std::nullopt);
    EXPECT_EQ(loginErrorForProblem(json{{"Problem", "invalid"}}), std::nullopt);
    EXPECT_EQ(loginErrorForProblem(json::object()), std::nullopt);
    EXPECT_EQ(loginErrorForProblem(json::array({"invalid"})), std::nullopt);
    EXPECT_EQ(loginErrorForProblem(json{{"Response", {{"problem", "invalid"}}}}), std::nullopt);
}

// The empty string is not a login option, so a blank raw value is rejected rather than mapped.
TEST(SignInRawValues, AcceptOnlyTheExactText) {
    EXPECT_EQ(loginWarningFromRaw("compromised_password"), TQLoginWarning::compromisedPassword);
    EXPECT_EQ(loginWarningFromRaw("Compromised_password"), std::nullopt);
    EXPECT_EQ(loginOptionFromRaw("password"), AccountLoginOptions::password);
    EXPECT_EQ(loginOptionFromRaw("PASSWORD"), std::nullopt);
    EXPECT_EQ(loginOptionFromRaw(""), std::nullopt);
}

// '+', '&', '=', '#', space and '%' become %XX, because each would change how a query is read.
// Letters, digits, apostrophe, '_', '-', '~', '.' and '@' stay as they are. Each byte of a
// multi-byte character is escaped on its own, in uppercase hex.
TEST(EmailForQuery, EscapesWhatWouldChangeTheQuery) {
    EXPECT_EQ(encodeEmailForQuery("a+b@example.com"), "a%2Bb@example.com");
    EXPECT_EQ(encodeEmailForQuery("a&b=c#d@x.org"), "a%26b%3Dc%23d@x.org");
    EXPECT_EQ(encodeEmailForQuery("first last@x.org"), "first%20last@x.org");
    EXPECT_EQ(encodeEmailForQuery("j\xC3\xB6rg@x.org"), "j%C3%B6rg@x.org");
    EXPECT_EQ(encodeEmailForQuery("o'neil_1-2~x@sub.x.org"), "o'neil_1-2~x@sub.x.org");
    EXPECT_EQ(encodeEmailForQuery("a%b@x.org"), "a%25b@x.org");
}

// The byte 0xFF cannot occur in UTF-8, so the whole address is refused rather than escaped byte by
// byte.
TEST(EmailForQuery, RefusesTextThatIsNotUtf8) {
    EXPECT_EQ(encodeEmailForQuery("a\xFF@x.org"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
