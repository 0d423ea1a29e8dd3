#pragma once
// The vocabulary of signing in: the errors a sign-in call ends with, the
// warnings of the password step and the account's sign-in options.

#include <optional>
#include <ostream>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// Why a sign-in call failed, when the failure is not a transport failure.
// Carries no text: the sign-in screens choose their own messages.
enum class LoginError {
    noRequestToken,      // the request-token reply held no complete token pair
    noVerifier,          // the password reply held no "verifier" text
    noAccessToken,       // the access-token reply held no complete token pair
    requiresMFACode,     // the account wants a one-time code ("need_otp")
    invalidEmailFormat,  // the service rejected the address itself
    loginFailed,         // wrong e-mail or password ("invalid")
    invalidMFACode,      // wrong one-time code ("invalid_otp")
    invalidJSON,         // a reply lacked what the call reads
    emailNotFound,       // password reset for an address without an account
    unknownError,        // any other problem the service named
};

// The case name, for test output and diagnostics.
std::string_view loginErrorName(LoginError error);
std::ostream& operator<<(std::ostream& out, LoginError error);

// A warning the password step may attach to a successful sign-in.
enum class TQLoginWarning { compromisedPassword };
std::string_view rawValue(TQLoginWarning warning);
// Exactly "compromised_password" (case-sensitive); nothing for any other text.
std::optional<TQLoginWarning> loginWarningFromRaw(std::string_view raw);

// A way the account can sign in; "password" is the only one known.
enum class AccountLoginOptions { password };
std::string_view rawValue(AccountLoginOptions option);
std::optional<AccountLoginOptions> loginOptionFromRaw(std::string_view raw);

// The LoginError named by the reply's top-level "problem" text: "need_otp",
// "invalid_otp" and "invalid" (exact, case-sensitive) have their own cases,
// any other text is unknownError. Nothing when "problem" is missing or not
// text, or the reply is not a JSON object: the original failure then stands.
std::optional<LoginError> loginErrorForProblem(const nlohmann::json& reply);

}  // namespace tolvane
