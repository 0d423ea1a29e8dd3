#pragma once
// The stand-in's sign-in area: the three OAuth steps of a password sign-in,
// the account's login options, CSRF tokens and password-reset requests,
// over a book of test accounts.
//
// Each step is held to the signing rule the service applies:
//   getRequestToken        signed with the consumer and an empty token
//   authorizeWithPassword  not signed at all
//   getAccessToken         signed with the request token of this sign-in
// A step that breaks its rule is refused with 401 and never yields a token.
//
// Tests reach the book of a running stand-in through signinArea(server).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_server.h"

namespace tolvane::standin {

struct SigninAccount {
    std::string email{};  // compared exactly, as the service does after decoding
    std::string password{};
    // When set, the password step asks for it ("need_otp") and checks it.
    std::optional<std::string> oneTimeCode{};
    // What the login-options call lists; empty for an account without a password.
    std::vector<std::string> loginOptions{"password"};
    // Adds "warning": "compromised_password" to a successful password step.
    bool compromisedPassword = false;
    // When set, the password step refuses with this "problem" text whatever
    // was sent (to show how other problems are reported).
    std::optional<std::string> forcedProblem{};
};

class SigninArea {
public:
    virtual ~SigninArea() = default;
    // Adds or replaces (by e-mail) an account.
    virtual void addAccount(SigninAccount account) = 0;
    // The addresses a password-reset mail was sent to, in order.
    virtual std::vector<std::string> passwordResetsSent() const = 0;
    // Access tokens handed out so far, in order (token keys only).
    virtual std::vector<std::string> accessTokensIssued() const = 0;
};

void registerSigninRoutes(StandinServer& server);
// The area registered on `server`; null when registerSigninRoutes was not
// called for it.
std::shared_ptr<SigninArea> signinArea(const StandinServer& server);

}  // namespace tolvane::standin
