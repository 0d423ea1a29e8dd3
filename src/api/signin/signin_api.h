#pragma once
// Signing in: e-mail, password and (when the account asks for one) a
// one-time code in, the account's OAuth access token out, through the three
// OAuth steps on the shared request queue. Beside it the calls the sign-in
// screens use around it: the account's sign-in options, a CSRF token and
// the request that mails a set-password link.
//
// Every call returns at once and calls its completion exactly once, on the
// shared queue's response executor (see signin_result.h for the rules).
// A request that cannot be built (no consumer credential) fails with the
// queue's nilRequest error; nothing is sent then.
// Each keeps at most one request in the queue at a time: the next step is
// built only when the previous reply has arrived. Nothing here is logged,
// so the password, the one-time code, token secrets and the verifier never
// reach the log; the access token is handed to the caller, which stores it
// (TQNetworking::setToken).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/signin/login_error.h"
#include "api/signin/signin_result.h"
#include "api/tq_api_manager.h"
#include "core/oauth_credential.h"

namespace tolvane {

struct TQLoginResponse {
    // Only loginWithCompletion fills it; login() reports failures as a
    // failed SignInResult instead.
    std::optional<SignInError> error;
    // The access token: key is the token, secret the token secret.
    std::optional<OAuthCredential> authenticatedCredentials;
    // The access-token reply as JSON (normally none: that reply is form text).
    std::optional<nlohmann::json> json;
    // The password step's warnings; none (not empty) when there were none.
    std::optional<std::vector<TQLoginWarning>> warnings;
};

namespace TQAPI {

// The whole sign-in. A failed step whose reply names a "problem" fails with
// the LoginError of that problem ("need_otp": requiresMFACode, "invalid_otp":
// invalidMFACode, "invalid": loginFailed, other text: unknownError);
// otherwise with the step's own failure (the queue's TQError, or
// noRequestToken / noVerifier / noAccessToken). An empty `mfa` sends no code.
void login(const std::string& email, const std::string& password, const std::optional<std::string>& mfa,
           SignInCompletion<TQLoginResponse> completion);

// The same three steps with the failure unmapped: the completion gets the
// step's own error in `error`, with the JSON of the reply at hand.
void loginWithCompletion(const std::string& email, const std::string& password,
                         const std::optional<std::string>& mfa, std::function<void(TQLoginResponse)> completion);

// The sign-in options the service reports for the address, in its order
// (unknown ones skipped). invalidEmailFormat when the service rejects the
// address, invalidJSON for a reply without the list, the queue's error
// (or nilRequest) when no JSON came back.
void retrieveLoginOptionsFor(const std::string& email, SignInCompletion<std::vector<AccountLoginOptions>> completion);
// Exactly retrieveLoginOptionsFor.
void loginOptions(const std::string& email, SignInCompletion<std::vector<AccountLoginOptions>> completion);
// True when the account has at least one sign-in option (a password).
void accountHasPassword(const std::string& email, SignInCompletion<bool> completion);

// A CSRF token from the service; invalidJSON for a reply without one, the
// queue's error (or unknownError) when no JSON came back.
void fetchCSRFToken(SignInCompletion<std::string> completion);

// Fetches a CSRF token, then asks the service to mail the account a link to
// set its password. Nothing is sent when the token cannot be fetched (that
// failure is passed on). emailNotFound for an address without an account,
// invalidJSON for any other refusal.
void triggerPasswordReset(const std::string& email, SignInCompletion<SignInDone> completion);

// Sends the sign-in requests through `queue` instead of the shared queue
// (tests aim them at a queue of their own); nothing restores the shared one.
void setSignInQueueForTesting(std::shared_ptr<TQAPIManagerProtocol> queue);

}  // namespace TQAPI
}  // namespace tolvane
