// The calls around the sign-in against the stand-in: login options, the
// CSRF token and the password-reset request.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "signin_test_support.h"

namespace tolvane::test {
namespace {

using Options = std::vector<AccountLoginOptions>;
using standin::Fault;

// The test server records requests and applies faults per exact path, so these must match what the
// API calls send.
const std::string kLoginOptionsPath = "/api/v2/user!loginoptions";
const std::string kCSRFPath = "/api/v2!token";
const std::string kResetPath = "/api/v2/user!passwordresetrequest";

// Each helper starts one TQAPI call and blocks in await until its completion runs, returning that
// result; the lambdas capture by reference, which holds because await returns only after
// completion.
class SignInAccountCalls : public SigninStandinTest {
protected:
    SignInResult<Options> options(const std::string& email) {
        return await<Options>([&](auto done) { TQAPI::retrieveLoginOptionsFor(email, std::move(done)); });
    }
    // Answered from the login-options request: the failure test below faults only that path and
    // still sees hasPassword fail.
    SignInResult<bool> hasPassword(const std::string& email) {
        return await<bool>([&](auto done) { TQAPI::accountHasPassword(email, std::move(done)); });
    }
    SignInResult<std::string> csrfToken() {
        return await<std::string>([&](auto done) { TQAPI::fetchCSRFToken(std::move(done)); });
    }
    // Fetches a CSRF token before the reset request, so a CSRF failure ends the call before
    // anything reaches the reset path.
    SignInResult<SignInDone> reset(const std::string& email) {
        return await<SignInDone>([&](auto done) { TQAPI::triggerPasswordReset(email, std::move(done)); });
    }
};

// The address holds a "+", which a form decoder would otherwise read as a space and so miss the
// account.
TEST_F(SignInAccountCalls, PlusInTheAddressReachesTheServiceEscaped) {
    area->addAccount({.email = "eve+1@example.com", .password = "pw"});

    const auto result = options("eve+1@example.com");

    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value(), Options{AccountLoginOptions::password});
    const auto sent = standin.server().requests(kLoginOptionsPath);
    ASSERT_EQ(sent.size(), 1u);
    // Escaped, so the service does not read the "+" as a space (the
    // stand-in decodes "+" like a web server and would find no account).
    EXPECT_NE(sent[0].query.find("email=eve%2B1"), std::string::npos) << sent[0].query;
    // No literal "+" may remain anywhere in the query, not only in the address.
    EXPECT_EQ(sent[0].query.find('+'), std::string::npos) << sent[0].query;
    // Login options are requested without an OAuth signature.
    EXPECT_FALSE(sent[0].signed_);  // nobody is signed in
}

// Only "password" is a known option, so "sso" is dropped; an account with no options, or no
// account at all, yields false rather than an error.
TEST_F(SignInAccountCalls, OptionsListOnlyKnownOptionsAndTellWhetherThereIsAPassword) {
    area->addAccount({.email = "mixed@example.com", .password = "pw", .loginOptions = {"sso", "password"}});
    area->addAccount({.email = "sso@example.com", .password = "", .loginOptions = {"sso"}});
    area->addAccount({.email = "new@example.com", .password = "", .loginOptions = {}});

    EXPECT_EQ(options("mixed@example.com").value(), Options{AccountLoginOptions::password});
    EXPECT_EQ(options("sso@example.com").value(), Options{});
    EXPECT_EQ(hasPassword("mixed@example.com").value(), true);
    EXPECT_EQ(hasPassword("sso@example.com").value(), false);
    EXPECT_EQ(hasPassword("new@example.com").value(), false);
    EXPECT_EQ(hasPassword("nobody@example.com").value(), false);
}

// Exactly one of loginError or queueError is set per case; fault is applied to the path under test
// when present.
struct CallFailure {
    const char* what;
    std::string email;
    std::optional<Fault> fault;
    std::optional<LoginError> loginError;
    std::optional<TQAPIErrorType> queueError;
};

// Picks the expected alternative of the SignInError variant from whichever expectation the case
// sets, checking loginError first.
void expectFailure(const SignInError& error, const CallFailure& c) {
    if (c.loginError) {
        ASSERT_TRUE(std::holds_alternative<LoginError>(error)) << describe(error);
        EXPECT_EQ(std::get<LoginError>(error), *c.loginError);
    } else {
        ASSERT_TRUE(std::holds_alternative<TQError>(error)) << describe(error);
        EXPECT_EQ(std::get<TQError>(error).type(), *c.queueError);
    }
}

// Invalid address gives invalidEmailFormat; an empty address is another parameter problem, giving
// invalidJSON; a 500 without the list gives invalidJSON; a non-JSON reply and a reset connection
// surface as queue errors.
TEST_F(SignInAccountCalls, OptionFailuresMapToTheirErrors) {
    const std::vector<CallFailure> cases = {
        {"address refused", "not-an-address", {}, LoginError::invalidEmailFormat, {}},
        {"other parameter problem", "", {}, LoginError::invalidJSON, {}},
        {"reply without the list", "x@example.com", Fault::failWith(500), LoginError::invalidJSON, {}},
        {"reply that is not JSON", "x@example.com", Fault::malformedJSON(), {}, TQAPIErrorType::nilRequest},
        {"connection lost", "x@example.com", Fault::resetConnection(), {}, TQAPIErrorType::sessionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's fault first, since the first two cases set none and would
        // otherwise inherit one.
        standin.server().clearFaults();
        if (c.fault) standin.server().setFault(kLoginOptionsPath, *c.fault);
        const auto result = hasPassword(c.email);  // errors pass through unchanged
        ASSERT_FALSE(result.ok());
        expectFailure(result.error(), c);
    }
}

// The CSRF token is requested with POST and no signature, and it must come back non-empty.
TEST_F(SignInAccountCalls, CSRFTokenIsFetchedUnsignedWithPost) {
    const auto token = csrfToken();

    ASSERT_TRUE(token.ok()) << describe(token.error());
    EXPECT_FALSE(token.value().empty());
    const auto sent = standin.server().requests(kCSRFPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_FALSE(sent[0].signed_);
}

// Unlike login options, a non-JSON CSRF reply maps to LoginError::unknownError rather than a queue
// error.
TEST_F(SignInAccountCalls, CSRFFailuresMapToTheirErrors) {
    const std::vector<CallFailure> cases = {
        {"reply without the token", "", Fault::failWith(500), LoginError::invalidJSON, {}},
        {"reply that is not JSON", "", Fault::malformedJSON(), LoginError::unknownError, {}},
        {"connection lost", "", Fault::resetConnection(), {}, TQAPIErrorType::sessionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case sets its own fault on the CSRF path before calling.
        standin.server().setFault(kCSRFPath, *c.fault);
        const auto result = csrfToken();
        ASSERT_FALSE(result.ok());
        expectFailure(result.error(), c);
    }
}

// The reset body is JSON, so the address travels verbatim with its "+"; "_token" must be the
// freshly fetched token for the server to send the mail.
TEST_F(SignInAccountCalls, PasswordResetSendsTheFreshCSRFTokenAndTheAddress) {
    area->addAccount({.email = "fay+x@example.com", .password = "", .loginOptions = {}});

    const auto result = reset("fay+x@example.com");

    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(area->passwordResetsSent(), std::vector<std::string>{"fay+x@example.com"});
    const auto sent = standin.server().requests(kResetPath);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body.at("source"), "app");
    EXPECT_EQ(body.at("email"), "fay+x@example.com");
    EXPECT_FALSE(body.at("_token").get<std::string>().empty());  // the stand-in accepts only tokens it issued
}

TEST_F(SignInAccountCalls, OverlappingResetsForTwoAddressesBothReachTheService) {
    // Both requests share a UID; merging them would leave one address without its mail.
    area->addAccount({.email = "ivy@example.com", .password = "", .loginOptions = {}});
    area->addAccount({.email = "jon@example.com", .password = "", .loginOptions = {}});
    // A 200 ms delay keeps both reset requests in flight at once.
    standin.server().setFault(kResetPath, Fault::slow(std::chrono::milliseconds(200)));

    // The promises are captured by reference; both futures are awaited before the test returns, so
    // the callbacks never outlive them.
    std::promise<SignInResult<SignInDone>> first, second;
    TQAPI::triggerPasswordReset("ivy@example.com", [&](auto result) { first.set_value(std::move(result)); });
    TQAPI::triggerPasswordReset("jon@example.com", [&](auto result) { second.set_value(std::move(result)); });
    auto firstDone = first.get_future();
    auto secondDone = second.get_future();
    ASSERT_EQ(firstDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(secondDone.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    EXPECT_TRUE(firstDone.get().ok());
    EXPECT_TRUE(secondDone.get().ok());
    auto sent = area->passwordResetsSent();
    // Sorted because the two completions may finish in either order.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"ivy@example.com", "jon@example.com"}));
}

// An unknown address maps to emailNotFound; a 500 from the reset path maps to invalidJSON and no
// mail is recorded.
TEST_F(SignInAccountCalls, PasswordResetFailuresMapToTheirErrors) {
    EXPECT_EQ(*reset("nobody@example.com").loginError(), LoginError::emailNotFound);

    area->addAccount({.email = "gus@example.com", .password = "", .loginOptions = {}});
    standin.server().setFault(kResetPath, Fault::failWith(500));
    EXPECT_EQ(*reset("gus@example.com").loginError(), LoginError::invalidJSON);
    EXPECT_TRUE(area->passwordResetsSent().empty());
}

// A reset connection on the CSRF step comes back as sessionError, and the reset path sees no
// request.
TEST_F(SignInAccountCalls, PasswordResetSendsNothingWithoutACSRFToken) {
    area->addAccount({.email = "hal@example.com", .password = "", .loginOptions = {}});
    standin.server().setFault(kCSRFPath, Fault::resetConnection());

    const auto result = reset("hal@example.com");

    ASSERT_NE(result.tqError(), nullptr) << describe(result.error());
    EXPECT_EQ(result.tqError()->type(), TQAPIErrorType::sessionError);
    EXPECT_TRUE(standin.server().requests(kResetPath).empty());
}

}  // namespace
}  // namespace tolvane::test
