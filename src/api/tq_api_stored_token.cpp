/*
 * Chooses where builders get the token: a source installed by a test when one is set, otherwise
 * TQNetworking::token().
 */
#include "api/tq_api_stored_token.h"

#include <mutex>

#include "core/identity/tq_networking.h"

namespace tolvane::TQAPI {

namespace {
std::mutex sourceMutex;
TokenSource& sourceForTesting() {
    static TokenSource source;
    return source;
}
}  // namespace

std::optional<OAuthCredential> storedToken() {
    TokenSource source;
    {
        std::lock_guard lock(sourceMutex);
        // The source is copied under the lock and called after the lock is released, so a source
        // that installs another one cannot deadlock.
        source = sourceForTesting();
    }
    // An empty function falls back to the secret store.
    return source ? source() : TQNetworking::token();
}

void setStoredTokenSourceForTesting(TokenSource source) {
    std::lock_guard lock(sourceMutex);
    sourceForTesting() = std::move(source);
}

}  // namespace tolvane::TQAPI
