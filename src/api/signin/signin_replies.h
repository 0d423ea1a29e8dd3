#pragma once
// Reading the JSON replies of the sign-in calls. Each reader gets the reply's
// JSON (and its HTTP status where that matters) and answers with what the
// call returns or the LoginError it ends with. Replies without JSON are the
// caller's business: they end with the transport error instead.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/signin/login_error.h"

namespace tolvane {

template <typename T>
using SignInDecoded = std::variant<T, LoginError>;

// What the password step yields: the verifier for the access-token step and
// the warnings, absent (not empty) when the service gave none.
struct PasswordStepReply {
    std::string verifier;
    std::optional<std::vector<TQLoginWarning>> warnings;
};

// noVerifier unless the top-level "verifier" is text. Only a "warning" of
// exactly "compromised_password" gives a warning.
SignInDecoded<PasswordStepReply> decodePasswordStepReply(const nlohmann::json* reply);

// The options at "Response.UserLoginOptions.LoginOptions" (unknown texts
// skipped). Status 400 first looks at the first GET parameter problem:
// "Invalid email address" is invalidEmailFormat, any other text invalidJSON.
SignInDecoded<std::vector<AccountLoginOptions>> decodeLoginOptionsReply(std::optional<long> httpStatus,
                                                                        const nlohmann::json& reply);

// The text at "Response.Token.Token", or invalidJSON.
SignInDecoded<std::string> decodeCSRFTokenReply(const nlohmann::json& reply);

// Status 200 is success whatever the body says; otherwise the first POST
// parameter problem "Unable to find account with the specified email" is
// emailNotFound and everything else invalidJSON.
SignInDecoded<std::monostate> decodePasswordResetReply(std::optional<long> httpStatus, const nlohmann::json& reply);

// The value at a dotted key path with the service envelope's conventions: a
// key applied to a list is applied to each element (a missing value becomes
// null), so "Options.Parameters.GET.Problems" over a list of parameter
// objects gives one list of problems per parameter. Nothing when a key on
// the way is missing.
std::optional<nlohmann::json> mappedValueAtKeyPath(const nlohmann::json& root, std::string_view keyPath);

}  // namespace tolvane
