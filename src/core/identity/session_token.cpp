#include "core/identity/session_token.h"

#include <utility>

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"

namespace tolvane {

SessionToken::~SessionToken() { store_.waitForPendingWork(); }

void SessionToken::setAccountOfRecord(AccountOfRecord account, ForeignToken foreign) {
    std::lock_guard lock(mutex_);
    accountOfRecord_ = std::move(account);
    foreignToken_ = foreign;
}

std::optional<OAuthCredential> SessionToken::usable(const std::optional<StoredAccessToken>& stored) {
    if (!stored) return std::nullopt;
    AccountOfRecord accountOfRecord;
    ForeignToken foreign = ForeignToken::remove;
    {
        std::lock_guard lock(mutex_);
        accountOfRecord = accountOfRecord_;
        foreign = foreignToken_;
    }
    if (!accountOfRecord || stored->account.empty()) return stored->credential;
    const RecordedAccount signedIn = accountOfRecord();
    if (signedIn.kind == RecordedAccount::Kind::account && signedIn.account == stored->account) {
        return stored->credential;
    }
    if (signedIn.kind == RecordedAccount::Kind::nobody) {
        // Nobody has signed in to this store yet (a first start beside the
        // command's sign-in, which carries its account): the token is
        // nobody's to discard. Not used, since no stored user stands for
        // it, and kept for whoever it was stored for.
        TNLogger::shared().info(DefaultLogs::global,
                                "Nobody is signed in; the stored sign-in is left in the keyring and not used.");
        return std::nullopt;
    }
    if (signedIn.kind == RecordedAccount::Kind::unreadable) {
        // Nobody can tell whose token this is: not used by this run, which
        // asks for a sign-in, yet kept for the next, when the store may read.
        TNLogger::shared().error(DefaultLogs::global,
                                 "The signed-in account could not be read; the stored sign-in is kept but not used.");
        return std::nullopt;
    }
    // Another account's token (a sign-in kept only in memory could not
    // replace it): requests signed with it would go out under the wrong
    // name. It goes, and the window asks for a sign-in.
    TNLogger::shared().notice(DefaultLogs::global,
                              "The stored sign-in is not the signed-in account's; it is discarded and a sign-in is asked for.");
    {
        std::lock_guard lock(mutex_);
        discardedForeign_ = true;
        discardedAccount_ = stored->account;
    }
    if (foreign == ForeignToken::remove) store_.setToken(std::nullopt);  // after this read on the token's executor
    return std::nullopt;
}

bool SessionToken::discardedAnotherAccountsToken() const {
    std::lock_guard lock(mutex_);
    return discardedForeign_;
}

std::string SessionToken::discardedTokensAccount() const {
    std::lock_guard lock(mutex_);
    return discardedForeign_ ? discardedAccount_ : std::string();
}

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
                              const SecretOutcome<std::optional<StoredAccessToken>>& outcome) {
        const auto found = outcome.ok() ? usable(outcome.value()) : std::nullopt;
        std::optional<OAuthCredential> known;
        {
            std::lock_guard lock(mutex_);
            if (!known_ && generation == generation_) {
                known_ = true;
                token_ = found;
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
            loaded(outcome.error());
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
    const auto outcome = store_.readStoredToken();
    // A keyring that failed (locked, silent) is left for the load to read
    // and say: kept as "known: none" here, a request thread that asked first
    // would hide the failure from the window, which then offers no Try Again.
    if (!outcome.ok()) return std::nullopt;
    const auto found = usable(outcome.value());
    std::lock_guard lock(mutex_);
    if (!known_ && generation == generation_) {
        known_ = true;
        token_ = found;
    }
    return token_;
}

void SessionToken::setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion) {
    setToken(std::move(token), std::string(), std::move(completion));
}

void SessionToken::setToken(std::optional<OAuthCredential> token, std::string account,
                            AccessTokenStore::Completion completion) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        known_ = true;
        token_ = token;
        memoryOnly_ = false;
        if (token_) discardedForeign_ = false;
    }
    store_.setToken(std::move(token), std::move(account),
                    [this, generation, completion = std::move(completion)](const SecretStatus& status) {
                        stored(generation, status);
                        if (completion) completion(status);
                    });
}

SecretStatus SessionToken::setTokenAndWait(const std::optional<OAuthCredential>& token, const std::string& account) {
    std::optional<SecretStatus> outcome;
    setToken(token, account, [&outcome](const SecretStatus& status) { outcome.emplace(status); });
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

void SessionToken::readAgain() {
    std::lock_guard lock(mutex_);
    if (token_) return;  // signed in meanwhile: nothing to read
    ++generation_;
    known_ = false;
    discardedForeign_ = false;
}

void SessionToken::forget() {
    store_.waitForPendingWork();
    std::lock_guard lock(mutex_);
    ++generation_;
    known_ = false;
    token_.reset();
    memoryOnly_ = false;
    discardedForeign_ = false;
}

}  // namespace tolvane
