#pragma once
// Reading the token pair that the request-token and access-token steps answer
// with as form-encoded text ("oauth_token=...&oauth_token_secret=...").

#include <optional>
#include <string_view>

#include "core/oauth_credential.h"

namespace tolvane {

// The pair named "oauth_token" and "oauth_token_secret", in any order and
// among any other names; a later piece of the same name wins. Values lose
// their percent escapes ("+" stays a plus sign); a value whose escapes do not
// decode counts as missing, and so does a piece without "=". Nothing unless
// both the token and the secret are present.
std::optional<OAuthCredential> parseOAuthTokenPair(std::string_view text);

}  // namespace tolvane
