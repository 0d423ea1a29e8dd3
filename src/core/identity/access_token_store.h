#pragma once
// The signed-in account's OAuth access token, kept only in the secret store
// (item "tolvaneLogin" of the application's service, a dictionary with
// "tokenKey" and "tokenSecret"). Nothing is cached in memory: every read asks
// the store, so a token written by another process is seen at once.
//
// All reads and writes run on one serial executor, in the order they were
// asked for: a read waits for every write submitted before it, so a thread
// that writes and then reads sees its own write.
//
// A new token replaces the old item in one step; when that fails the old
// token stays and the caller is told, so a failed save never signs the user
// out behind their back.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/oauth_credential.h"
#include "platform/executor.h"
#include "platform/secret_store.h"

namespace tolvane {

class AccessTokenStore {
public:
    using Completion = std::function<void(const SecretStatus&)>;

    AccessTokenStore(std::string serviceName, std::shared_ptr<SecretStore> store,
                     std::string executorLabel = "com.Tolvane.TQNetworking");
    ~AccessTokenStore();  // finishes the writes already asked for
    AccessTokenStore(const AccessTokenStore&) = delete;
    AccessTokenStore& operator=(const AccessTokenStore&) = delete;

    // The stored token; none when there is none, when the item lacks either
    // text, or when the secret store failed (see readToken).
    std::optional<OAuthCredential> token();
    // The same, telling a failing secret store apart from "no token".
    SecretOutcome<std::optional<OAuthCredential>> readToken();

    // The same, without waiting: `done` gets the outcome on the token's
    // executor, after every write asked for before.
    void readTokenAsync(std::function<void(const SecretOutcome<std::optional<OAuthCredential>>&)> done);
    // Returns once the reads and writes asked for so far have ended.
    void waitForPendingWork();

    // Stores the token (none: deletes it). Returns at once: saving can wait
    // on the desktop's keyring (a D-Bus call, perhaps an unlock prompt), so
    // no caller is held up by it. `completion` (optional) gets the outcome on
    // the token's executor; a failure is also logged.
    void setToken(std::optional<OAuthCredential> token, Completion completion = {});
    void clearToken(Completion completion = {}) { setToken(std::nullopt, std::move(completion)); }

    // The same, waiting for the outcome: for the start command and tests,
    // never for a thread that serves a user interface.
    SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token);
    SecretStatus clearTokenAndWait() { return setTokenAndWait(std::nullopt); }

private:
    SecretOutcome<std::optional<OAuthCredential>> loadToken() const;  // on the executor
    SecretStatus saveToken(const std::optional<OAuthCredential>& token) const;

    std::string serviceName_;
    std::shared_ptr<SecretStore> store_;
    std::unique_ptr<SerialExecutor> executor_;
};

}  // namespace tolvane
