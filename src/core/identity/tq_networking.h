#pragma once
// The process-wide access token of the signed-in account (the user-agent
// texts of the same namespace live in core/user_agent.h). The token is kept
// in the secret store under the host application's bundle identifier; see
// AccessTokenStore for the ordering and failure rules.

#include <optional>

#include "core/identity/access_token_store.h"
#include "core/oauth_credential.h"

namespace tolvane::TQNetworking {

// The stored token, or none (nobody signed in, or the secret store failed).
std::optional<OAuthCredential> token();
// The same, telling a failing secret store apart from "no token".
SecretOutcome<std::optional<OAuthCredential>> readToken();
// Stores the token (none: deletes it); returns at once, and `completion`
// (optional) gets the outcome on the token's executor.
void setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion = {});
void clearToken(AccessTokenStore::Completion completion = {});
// The same, waiting for the outcome (the start command and tests only).
SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token);
SecretStatus clearTokenAndWait();

// The store behind the functions above, made on first use for the host
// application's bundle identifier and the shared secret store.
AccessTokenStore& sharedTokenStore();

}  // namespace tolvane::TQNetworking
