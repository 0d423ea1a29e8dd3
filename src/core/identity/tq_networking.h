#pragma once
// The process-wide access token of the signed-in account (the user-agent
// texts of the same namespace live in core/user_agent.h). The token is kept
// in the secret store under the host application's bundle identifier; see
// AccessTokenStore for the ordering and failure rules.

#include <optional>

#include "core/identity/access_token_store.h"
#include "core/identity/session_token.h"
#include "core/oauth_credential.h"

namespace tolvane::TQNetworking {

// The session's token (SessionToken): none while nobody is signed in, and on
// the main thread until the stored one has been read.
std::optional<OAuthCredential> token();
// The stored token, asked of the secret store now (waits for it), telling a
// failing store apart from "no token": for the command line, never for the
// window.
SecretOutcome<std::optional<OAuthCredential>> readToken();
// Sets the session's token (none: signs out) and stores it; returns at once,
// and `completion` (optional) gets the store's outcome on the token's
// executor. A token the store refuses stays in this session's memory.
void setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion = {});
void clearToken(AccessTokenStore::Completion completion = {});
// The same, waiting for the outcome (the start command and tests only).
SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token);
SecretStatus clearTokenAndWait();

// The store behind the functions above, made on first use for the host
// application's bundle identifier; each call goes to the shared secret
// store of that moment.
AccessTokenStore& sharedTokenStore();
// This run's token over that store.
SessionToken& sessionToken();

}  // namespace tolvane::TQNetworking
