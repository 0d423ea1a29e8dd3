#pragma once
// The signed-in account's OAuth access token, kept only in the secret store
// (item "tolvaneLogin" of the application's service, a dictionary with
// "tokenKey", "tokenSecret" and "account", the account the token signs for,
// so a later start can tell whether it belongs to the signed-in user the
// object store holds). Nothing is cached in memory: every read asks the
// store, so a token written by another process is seen at once.
//
// All reads and writes run on one serial executor, in the order they were
// asked for: a read waits for every write submitted before it, so a thread
// that writes and then reads sees its own write.
//
// A new token replaces the old item in one step; when that fails the old
// item is removed, so the token of an account signed in before never stays
// stored beside another account's sign-in (when the removal fails too, the
// account written with the token tells a later start it is not the
// signed-in user's). The caller is told of the failure.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/oauth_credential.h"
#include "platform/executor.h"
#include "platform/secret_store.h"

namespace tolvane {

// A stored token and the account it signs for (empty: stored without one,
// by an earlier version or a tool).
struct StoredAccessToken {
    OAuthCredential credential;
    std::string account;
};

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

    // The stored token with its account, without waiting: `done` gets the
    // outcome on the token's executor, after every write asked for before.
    void readTokenAsync(std::function<void(const SecretOutcome<std::optional<StoredAccessToken>>&)> done);
    // The same, waiting (never on a thread that serves a user interface).
    SecretOutcome<std::optional<StoredAccessToken>> readStoredToken();
    // Returns once the reads and writes asked for so far have ended.
    void waitForPendingWork();

    // Stores the token (none: deletes it). Returns at once: saving can wait
    // on the desktop's keyring (a D-Bus call, perhaps an unlock prompt), so
    // no caller is held up by it. `completion` (optional) gets the outcome on
    // the token's executor; a failure is also logged.
    void setToken(std::optional<OAuthCredential> token, Completion completion = {});
    // The same, naming the account the token signs for.
    void setToken(std::optional<OAuthCredential> token, std::string account, Completion completion);
    void clearToken(Completion completion = {}) { setToken(std::nullopt, std::move(completion)); }

    // The same, waiting for the outcome: for the start command and tests,
    // never for a thread that serves a user interface.
    SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token, const std::string& account = {});
    SecretStatus clearTokenAndWait() { return setTokenAndWait(std::nullopt); }

private:
    SecretOutcome<std::optional<StoredAccessToken>> loadToken() const;  // on the executor
    SecretStatus saveToken(const std::optional<OAuthCredential>& token, const std::string& account) const;

    std::string serviceName_;
    std::shared_ptr<SecretStore> store_;
    std::unique_ptr<SerialExecutor> executor_;
};

}  // namespace tolvane
