#pragma once
// The signed-in account's token as this run of the application knows it.
// The secret store may prompt, be refused, or never answer, so the main
// thread never asks it: the stored token is read once, off the main thread
// (load), and then answered from memory; sign-in and sign-out change the
// memory at once and the store in the background.
//
// When the store cannot keep a new token (the keyring refused, or did not
// answer in time) the session keeps it in memory only, never anywhere else:
// the user stays signed in until the application ends, and the next start
// asks the keyring again (isMemoryOnly tells the window to say so).
//
// Before the stored token is known, the main thread reads "none" without
// waiting; other threads (request builders) read it from the store once,
// waiting at most the store's time limit, and keep what they got, unless
// the store failed: that is left for the load to read and report.
//
// One account at every moment: a stored token carries the account it signs
// for, and once told which account the object store holds as signed in
// (setAccountOfRecord), a stored token of another account is never used:
// it is discarded, removed from
// the keyring (unless the owner asked to keep it: the command line, whose
// account is an argument that may simply be mistyped), and
// discardedAnotherAccountsToken() tells the window to ask for a sign-in and
// say why. A token stored without an account (by an earlier version or a
// tool) is used as before. When the object store cannot say who is signed
// in (a read error), or holds nobody as signed in (a first start, beside a
// token the command keeps for its account), the token is not used by this
// run but stays stored: only another account costs the person a secret.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/identity/access_token_store.h"

namespace tolvane {

// Who the object store holds as signed in, as far as it could be read.
struct RecordedAccount {
    enum class Kind { account, nobody, unreadable };
    Kind kind = Kind::nobody;
    std::string account;  // Kind::account only

    static RecordedAccount of(std::string account) { return {Kind::account, std::move(account)}; }
    static RecordedAccount nobody() { return {Kind::nobody, {}}; }
    static RecordedAccount unreadable() { return {Kind::unreadable, {}}; }
    // An account, or nobody when none.
    static RecordedAccount from(std::optional<std::string> account) {
        return account ? of(std::move(*account)) : nobody();
    }
};

class SessionToken {
public:
    using Loaded = std::function<void(const SecretOutcome<std::optional<OAuthCredential>>&)>;
    // The account the object store holds as signed in. Runs on the token's
    // executor; it must not ask this session for its token.
    using AccountOfRecord = std::function<RecordedAccount()>;
    // What becomes of a stored token of another account.
    enum class ForeignToken { remove, keep };

    explicit SessionToken(AccessTokenStore& store) : store_(store) {}
    ~SessionToken();  // waits for the store's work that reports back here
    SessionToken(const SessionToken&) = delete;
    SessionToken& operator=(const SessionToken&) = delete;

    // Checks the stored token's account against `account` from now on.
    void setAccountOfRecord(AccountOfRecord account, ForeignToken foreign = ForeignToken::remove);

    // Reads the stored token unless it is known already; `loaded` (optional)
    // gets the outcome on the store's executor: the stored token, the one
    // this session set meanwhile, or the store's error (the session then
    // starts signed out). Returns at once.
    void load(Loaded loaded = {});
    bool isKnown() const;
    // Reads the stored token now, waiting for the store, and keeps it (the
    // command line, which has no window to keep responsive).
    SecretOutcome<std::optional<OAuthCredential>> loadAndWait();

    // See the file comment. Any thread; never waits on the main thread.
    std::optional<OAuthCredential> token();

    // Replaces the session's token at once (none: signed out), then stores
    // it in the background; `completion` (optional) gets the store's outcome
    // on its executor. A failed store of a token keeps it in memory only.
    void setToken(std::optional<OAuthCredential> token, AccessTokenStore::Completion completion = {});
    // The same, storing the account the token signs for beside it.
    void setToken(std::optional<OAuthCredential> token, std::string account, AccessTokenStore::Completion completion);
    // The same, waiting for the store (the start command and tests).
    SecretStatus setTokenAndWait(const std::optional<OAuthCredential>& token, const std::string& account = {});

    // The stored token belonged to an account other than the signed-in one
    // and was discarded (see the file comment); cleared by a sign-in.
    bool discardedAnotherAccountsToken() const;
    // The account the discarded token was stored for (empty: none was).
    std::string discardedTokensAccount() const;

    // The signed-in token lives in memory only: the keyring did not keep it.
    bool isMemoryOnly() const;

    // The stored token is to be read again by the next load (the person
    // asked the keyring again after it failed). Returns at once; a read
    // still under way changes nothing.
    void readAgain();

    // Forgets what the session knows, as a new run would (tests).
    void forget();

private:
    void stored(std::uint64_t generation, const SecretStatus& status);
    // The token of a stored one this session may use; on the executor.
    std::optional<OAuthCredential> usable(const std::optional<StoredAccessToken>& stored);

    AccessTokenStore& store_;
    mutable std::mutex mutex_;
    bool known_ = false;
    std::optional<OAuthCredential> token_;
    bool memoryOnly_ = false;
    bool discardedForeign_ = false;
    std::string discardedAccount_;
    AccountOfRecord accountOfRecord_;
    ForeignToken foreignToken_ = ForeignToken::remove;
    std::uint64_t generation_ = 0;  // one more per change: a late read changes nothing
};

}  // namespace tolvane
