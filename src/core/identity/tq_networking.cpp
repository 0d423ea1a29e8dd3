#include "core/identity/tq_networking.h"

#include <utility>

#include "core/identity/tq_system_utils.h"

namespace tolvane::TQNetworking {

AccessTokenStore& sharedTokenStore() {
    // Never destroyed: writes may still be queued while the process exits,
    // and static destruction order must not pull the store from under them.
    static AccessTokenStore* shared =
        new AccessTokenStore(TQSystemUtils::hostAppBundleIdentifier(), sharedSecretStore());
    return *shared;
}

std::optional<OAuthCredential> token() { return sharedTokenStore().token(); }

SecretOutcome<std::optional<OAuthCredential>> readToken() { return sharedTokenStore().readToken(); }

void setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion) {
    sharedTokenStore().setToken(std::move(token), std::move(completion));
}

void clearToken(AccessTokenStore::Completion completion) { sharedTokenStore().clearToken(std::move(completion)); }

SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token) {
    return sharedTokenStore().setTokenAndWait(token);
}

SecretStatus clearTokenAndWait() { return sharedTokenStore().clearTokenAndWait(); }

}  // namespace tolvane::TQNetworking
