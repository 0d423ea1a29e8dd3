/*
 * Implements AccessTokenStore by handing every read and write to the one serial executor. Waiting
 * calls use sync and fill a local optional. The others use async and pass the outcome to a
 * callback on the executor. loadToken turns the login item's dictionary into a StoredAccessToken,
 * and saveToken writes or removes that item. Each builds a fresh TQKeychainStore per call, so
 * tasks take effect in submission order and a waiting read sees every earlier write.
 */
#include "core/identity/access_token_store.h"

#include <utility>

#include "core/keychain/tq_keychain_store.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
constexpr auto kLogin = TQKeychainStore::TQKeychainKey::login;
// Field names inside the login item's dictionary: loadToken needs the first two as strings, while
// the account is optional.
constexpr const char* kTokenKey = "tokenKey";
constexpr const char* kTokenSecret = "tokenSecret";
constexpr const char* kTokenAccount = "account";
}  // namespace

AccessTokenStore::AccessTokenStore(std::string serviceName, std::shared_ptr<SecretStore> store,
                                   std::string executorLabel)
    : serviceName_(std::move(serviceName)),
      store_(std::move(store)),
      executor_(std::make_unique<SerialExecutor>(std::move(executorLabel))) {}

AccessTokenStore::~AccessTokenStore() = default;

std::optional<OAuthCredential> AccessTokenStore::token() {
    auto outcome = readToken();
    // A failing secret store is folded into "no token" here; readToken keeps the two apart.
    if (!outcome.ok()) return std::nullopt;
    return outcome.value();
}

SecretOutcome<std::optional<OAuthCredential>> AccessTokenStore::readToken() {
    auto stored = readStoredToken();
    if (!stored.ok()) return stored.error();
    // An absent item is a success holding no token, not an error.
    if (!stored.value()) return std::optional<OAuthCredential>();
    return std::optional<OAuthCredential>(stored.value()->credential);
}

SecretOutcome<std::optional<StoredAccessToken>> AccessTokenStore::readStoredToken() {
    std::optional<SecretOutcome<std::optional<StoredAccessToken>>> result;
    // The optional lets the outcome be built inside the task; sync returns only after the task
    // ran, so it is filled when dereferenced below.
    executor_->sync([&] { result.emplace(loadToken()); });
    return std::move(*result);
}

void AccessTokenStore::readTokenAsync(
    std::function<void(const SecretOutcome<std::optional<StoredAccessToken>>&)> done) {
    // `done` is moved into the task and runs on the executor's thread; `this` must outlive that
    // task.
    executor_->async([this, done = std::move(done)] { done(loadToken()); });
}

void AccessTokenStore::waitForPendingWork() {
    // An empty task queued behind everything submitted so far: once it has run, all earlier reads
    // and writes have ended.
    executor_->sync([] {});
}

SecretStatus AccessTokenStore::setTokenAndWait(const std::optional<OAuthCredential>& token,
                                               const std::string& account) {
    std::optional<SecretStatus> result;
    executor_->sync([&] { result.emplace(saveToken(token, account)); });
    return std::move(*result);
}

void AccessTokenStore::setToken(std::optional<OAuthCredential> token, Completion completion) {
    // An empty account makes saveToken write no "account" field.
    setToken(std::move(token), std::string(), std::move(completion));
}

void AccessTokenStore::setToken(std::optional<OAuthCredential> token, std::string account, Completion completion) {
    executor_->async([this, token = std::move(token), account = std::move(account), completion = std::move(completion)] {
        const auto status = saveToken(token, account);
        if (completion) completion(status);
    });
}

SecretOutcome<std::optional<StoredAccessToken>> AccessTokenStore::loadToken() const {
    // No wrapper or dictionary is kept between calls, so each read asks the store anew.
    auto stored = TQKeychainStore(serviceName_, store_).dictionary(kLogin);
    if (!stored.ok()) return stored.error();
    const auto& dictionary = stored.value();
    if (!dictionary) return std::optional<StoredAccessToken>();
    const auto key = dictionary->find(kTokenKey);
    const auto secret = dictionary->find(kTokenSecret);
    // A missing text, or one that is not a string, counts as no token rather than as a store
    // failure.
    if (key == dictionary->end() || !key->is_string() || secret == dictionary->end() || !secret->is_string()) {
        return std::optional<StoredAccessToken>();
    }
    StoredAccessToken token{OAuthCredential{key->get<std::string>(), secret->get<std::string>()}, {}};
    const auto account = dictionary->find(kTokenAccount);
    // A missing or non-string account leaves `account` empty.
    if (account != dictionary->end() && account->is_string()) token.account = account->get<std::string>();
    return std::optional<StoredAccessToken>(std::move(token));
}

SecretStatus AccessTokenStore::saveToken(const std::optional<OAuthCredential>& token, const std::string& account) const {
    TQKeychainStore keychain(serviceName_, store_);
    if (!token) {
        auto removed = keychain.remove(kLogin);
        // Removing an item that is already gone counts as success.
        if (removed.failedWith(SecretStoreErrorCode::notFound)) return SecretDone{};  // nothing to sign out of
        return removed;
    }
    KeychainDictionary item{{kTokenKey, token->key}, {kTokenSecret, token->secret}};
    if (!account.empty()) item[kTokenAccount] = account;
    // Stored over the old item in one step: a success never leaves a moment
    // without a token.
    auto stored = keychain.set(item, kLogin);
    if (stored.ok()) return stored;
    TNLogger::shared().error(DefaultLogs::global, "Problem saving new token to keychain.");
    // The item left in place may be another account's: it must not outlive
    // this sign-in. (A keyring that refused asks nothing more this run, so
    // this costs no prompt; a failed removal is caught by the account check
    // at the next start.)
    const auto removed = keychain.remove(kLogin);
    // notFound means the old item is gone already, which is what the removal wanted.
    if (!removed.ok() && !removed.failedWith(SecretStoreErrorCode::notFound)) {
        TNLogger::shared().notice(DefaultLogs::global,
                                  "The previous token could not be removed either; the next start will not use it.");
    }
    // The caller is told of the failed write, whatever the removal's outcome.
    return stored;
}

}  // namespace tolvane
