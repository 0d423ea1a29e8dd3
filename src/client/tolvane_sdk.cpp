/*
 * Keeps the credential in a file-scope optional behind one mutex; the getter returns a copy made
 * under the lock, so no caller holds a reference into it.
 */
#include "client/tolvane_sdk.h"

#include <mutex>

namespace tolvane {

namespace {
std::mutex credentialMutex;
std::optional<OAuthCredential> installedCredential;
}  // namespace

std::optional<OAuthCredential> TolvaneSDK::clientCredential() {
    std::lock_guard lock(credentialMutex);
    return installedCredential;
}

void TolvaneSDK::setClientCredential(std::optional<OAuthCredential> credential) {
    std::lock_guard lock(credentialMutex);
    installedCredential = std::move(credential);
}

}  // namespace tolvane
