#pragma once
// Access tokens the service has refused. Once the application takes a 401
// as the refusal of the signed-in account's token (the upload roads do, and
// then ask the person to sign in again), the token is dead: every later
// request signed with it (uploads, duplicate checks, gallery creation,
// analysis metadata, account reads) is answered at once with the same 401,
// without going on the wire, so the callers take the road they already
// take for a refusal while nothing more reaches the service. A new sign-in
// brings a token the service has just accepted: it is forgotten as
// refused (`forgetTokenRefusal`), since the service may hand the same token
// back to the same account.
//
// Process-wide and thread-safe; a handful of keys at most are kept (a token
// refused long ago is never sent again anyway).

#include <optional>
#include <string>
#include <string_view>

#include "client/url_request.h"

namespace tolvane {

// The access token a request is signed with ("oauth_token" of its OAuth
// header); none when unsigned or signed without a token.
std::optional<std::string> signingTokenOf(const URLRequest& request);

void noteTokenRefused(std::string_view tokenKey);
bool isTokenRefused(std::string_view tokenKey);
// A sign-in the service has just accepted brought this token: it may be one
// refused before (the service may hand an account the same token again).
void forgetTokenRefusal(std::string_view tokenKey);
// The request is signed with a token the service refused.
bool isSignedWithRefusedToken(const URLRequest& request);

// The answer a request signed with a refused token gets in place of the
// service's: status 401 and the service's error body.
inline constexpr long kRefusedStatusCode = 401;
inline constexpr const char* kRefusedReplyBody = R"({"Code":401,"Message":"Unauthorized"})";

// Tests: every process-wide refusal forgotten.
void forgetRefusedTokensForTesting();

}  // namespace tolvane
