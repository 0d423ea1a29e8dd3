/*
 * Maps login enums to and from their text forms and reads a sign-in reply's "problem" string into
 * a LoginError. Each rawValue/FromRaw pair mirrors the other: rawValue gives the single known
 * string, and the reader accepts only that string.
 */
#include "api/signin/login_error.h"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string_view loginErrorName(LoginError error) {
    switch (error) {
    case LoginError::noRequestToken: return "noRequestToken";
    case LoginError::noVerifier: return "noVerifier";
    case LoginError::noAccessToken: return "noAccessToken";
    case LoginError::requiresMFACode: return "requiresMFACode";
    case LoginError::invalidEmailFormat: return "invalidEmailFormat";
    case LoginError::loginFailed: return "loginFailed";
    case LoginError::invalidMFACode: return "invalidMFACode";
    case LoginError::invalidJSON: return "invalidJSON";
    case LoginError::emailNotFound: return "emailNotFound";
    case LoginError::unknownError: return "unknownError";
    }
    // Reached only for a value outside the enumerators, which then prints as unknownError.
    return "unknownError";
}

std::ostream& operator<<(std::ostream& out, LoginError error) {
    // Prints the qualified name, so loginFailed is written as "LoginError::loginFailed".
    return out << "LoginError::" << loginErrorName(error);
}

std::string_view rawValue(TQLoginWarning) { return "compromised_password"; }

std::optional<TQLoginWarning> loginWarningFromRaw(std::string_view raw) {
    if (raw == "compromised_password") return TQLoginWarning::compromisedPassword;
    return std::nullopt;
}

std::string_view rawValue(AccountLoginOptions) { return "password"; }

std::optional<AccountLoginOptions> loginOptionFromRaw(std::string_view raw) {
    if (raw == "password") return AccountLoginOptions::password;
    return std::nullopt;
}

// Returns nothing when the reply is not an object or has no string "problem". Any problem text
// other than the three known ones becomes unknownError.
std::optional<LoginError> loginErrorForProblem(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto found = reply.find("problem");
    if (found == reply.end() || !found->is_string()) return std::nullopt;
    const auto& problem = found->get_ref<const std::string&>();
    if (problem == "need_otp") return LoginError::requiresMFACode;
    if (problem == "invalid_otp") return LoginError::invalidMFACode;
    if (problem == "invalid") return LoginError::loginFailed;
    return LoginError::unknownError;
}

}  // namespace tolvane
