#pragma once
// The signed-in account's access token as the request builders read it when
// they build a request: TQNetworking::token(), the secret store's item.
// Tests replace the source so builders can be checked without a keyring.

#include <functional>
#include <optional>

#include "core/oauth_credential.h"

namespace tolvane::TQAPI {

std::optional<OAuthCredential> storedToken();

using TokenSource = std::function<std::optional<OAuthCredential>()>;
// An empty source restores the secret store.
void setStoredTokenSourceForTesting(TokenSource source);

}  // namespace tolvane::TQAPI
