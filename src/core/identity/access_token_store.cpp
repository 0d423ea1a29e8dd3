#include "core/identity/access_token_store.h"

#include <utility>

#include "core/keychain/tq_keychain_store.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
constexpr auto kLogin = TQKeychainStore::TQKeychainKey::login;
constexpr const char* kTokenKey = "tokenKey";
constexpr const char* kTokenSecret = "tokenSecret";
}  // namespace

AccessTokenStore::AccessTokenStore(std::string serviceName, std::shared_ptr<SecretStore> store,
                                   std::string executorLabel)
    : serviceName_(std::move(serviceName)),
      store_(std::move(store)),
      executor_(std::make_unique<SerialExecutor>(std::move(executorLabel))) {}

AccessTokenStore::~AccessTokenStore() = default;

std::optional<OAuthCredential> AccessTokenStore::token() {
    auto outcome = readToken();
    if (!outcome.ok()) return std::nullopt;
    return outcome.value();
}

SecretOutcome<std::optional<OAuthCredential>> AccessTokenStore::readToken() {
    std::optional<SecretOutcome<std::optional<OAuthCredential>>> result;
    executor_->sync([&] { result.emplace(loadToken()); });
    return std::move(*result);
}

void AccessTokenStore::readTokenAsync(
    std::function<void(const SecretOutcome<std::optional<OAuthCredential>>&)> done) {
    executor_->async([this, done = std::move(done)] { done(loadToken()); });
}

void AccessTokenStore::waitForPendingWork() {
    executor_->sync([] {});
}

SecretStatus AccessTokenStore::setTokenAndWait(const std::optional<OAuthCredential>& token) {
    std::optional<SecretStatus> result;
    executor_->sync([&] { result.emplace(saveToken(token)); });
    return std::move(*result);
}

void AccessTokenStore::setToken(std::optional<OAuthCredential> token, Completion completion) {
    executor_->async([this, token = std::move(token), completion = std::move(completion)] {
        const auto status = saveToken(token);
        if (completion) completion(status);
    });
}

SecretOutcome<std::optional<OAuthCredential>> AccessTokenStore::loadToken() const {
    auto stored = TQKeychainStore(serviceName_, store_).dictionary(kLogin);
    if (!stored.ok()) return stored.error();
    const auto& dictionary = stored.value();
    if (!dictionary) return std::optional<OAuthCredential>();
    const auto key = dictionary->find(kTokenKey);
    const auto secret = dictionary->find(kTokenSecret);
    if (key == dictionary->end() || !key->is_string() || secret == dictionary->end() || !secret->is_string()) {
        return std::optional<OAuthCredential>();
    }
    return std::optional<OAuthCredential>(OAuthCredential{key->get<std::string>(), secret->get<std::string>()});
}

SecretStatus AccessTokenStore::saveToken(const std::optional<OAuthCredential>& token) const {
    TQKeychainStore keychain(serviceName_, store_);
    if (!token) {
        auto removed = keychain.remove(kLogin);
        if (removed.failedWith(SecretStoreErrorCode::notFound)) return SecretDone{};  // nothing to sign out of
        return removed;
    }
    // Stored over the old item in one step (no removal first), so a failure
    // leaves the previous token in place.
    auto stored = keychain.set({{kTokenKey, token->key}, {kTokenSecret, token->secret}}, kLogin);
    if (!stored.ok()) TNLogger::shared().error(DefaultLogs::global, "Problem saving new token to keychain.");
    return stored;
}

}  // namespace tolvane
