#include "core/identity/session_token.h"

#include <utility>

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"

namespace tolvane {

SessionToken::~SessionToken() { store_.waitForPendingWork(); }

void SessionToken::load(Loaded loaded) {
    std::uint64_t generation = 0;
    std::optional<std::optional<OAuthCredential>> known;
    {
        std::lock_guard lock(mutex_);
        if (known_) known.emplace(token_);
        generation = generation_;
    }
    if (known) {
        if (loaded) loaded(*known);
        return;
    }
    store_.readTokenAsync([this, generation, loaded = std::move(loaded)](
                              const SecretOutcome<std::optional<OAuthCredential>>& outcome) {
        std::optional<OAuthCredential> known;
        {
            std::lock_guard lock(mutex_);
            if (!known_ && generation == generation_) {
                known_ = true;
                token_ = outcome.ok() ? outcome.value() : std::nullopt;
            }
            known = token_;
        }
        if (!outcome.ok()) {
            TNLogger::shared().error(DefaultLogs::global, "The stored sign-in could not be read: {}",
                                     outcome.error().description());
        }
        if (!loaded) return;
        if (outcome.ok()) {
            loaded(known);  // what the session now holds (a sign-in meanwhile wins)
        } else {
            loaded(outcome);
        }
    });
}

SecretOutcome<std::optional<OAuthCredential>> SessionToken::loadAndWait() {
    std::optional<SecretOutcome<std::optional<OAuthCredential>>> result;
    load([&result](const SecretOutcome<std::optional<OAuthCredential>>& outcome) { result.emplace(outcome); });
    store_.waitForPendingWork();
    return std::move(*result);
}

bool SessionToken::isKnown() const {
    std::lock_guard lock(mutex_);
    return known_;
}

std::optional<OAuthCredential> SessionToken::token() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (known_) return token_;
        generation = generation_;
    }
    // The main thread never waits for the keyring: until the load has
    // answered, nobody is signed in as far as it can tell.
    if (isMainThread()) return std::nullopt;
    const auto outcome = store_.readToken();
    std::lock_guard lock(mutex_);
    if (!known_ && generation == generation_) {
        known_ = true;
        token_ = outcome.ok() ? outcome.value() : std::nullopt;
    }
    return token_;
}

void SessionToken::setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        known_ = true;
        token_ = token;
        memoryOnly_ = false;
    }
    store_.setToken(std::move(token), [this, generation, completion = std::move(completion)](const SecretStatus& status) {
        stored(generation, status);
        if (completion) completion(status);
    });
}

SecretStatus SessionToken::setTokenAndWait(const std::optional<OAuthCredential>& token) {
    std::optional<SecretStatus> outcome;
    setToken(token, [&outcome](const SecretStatus& status) { outcome.emplace(status); });
    store_.waitForPendingWork();
    return std::move(*outcome);
}

void SessionToken::stored(std::uint64_t generation, const SecretStatus& status) {
    if (status.ok()) return;
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !token_) return;  // changed since, or a sign-out
    memoryOnly_ = true;
    TNLogger::shared().notice(DefaultLogs::global,
                              "The sign-in is kept for this session only; the next start asks the keyring again.");
}

bool SessionToken::isMemoryOnly() const {
    std::lock_guard lock(mutex_);
    return memoryOnly_;
}

void SessionToken::forget() {
    store_.waitForPendingWork();
    std::lock_guard lock(mutex_);
    ++generation_;
    known_ = false;
    token_.reset();
    memoryOnly_ = false;
}

}  // namespace tolvane
