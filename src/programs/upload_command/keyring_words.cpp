/*
 * Turns a secret store's failure into one sentence for a person, a cause each.
 * keyringFailureSentence checks its cases in order: an unreachable keyring first, whatever else is
 * true; then a keyring the bus started for this run; then a read with no token; then each
 * remaining error code. keyringNotKeptSentence covers a failed write of a token.
 */
#include "programs/upload_command/keyring_words.h"

namespace tolvane {

namespace {
constexpr const char* kStartItAgain = "start your keyring (or the desktop session), then run again";
}

std::string keyringFailureSentence(std::optional<SecretStoreErrorCode> failure, bool startedForThisRun) {
    using Code = SecretStoreErrorCode;
    // An empty optional compares unequal here, so a read without any error never takes this
    // branch.
    if (failure == Code::serviceUnavailable) {
        return std::string("the secret store (the keyring) that keeps the sign-in could not be reached: no keyring "
                           "answers on the session bus; ") +
               kStartItAgain;
    }
    // For example, no error with `startedForThisRun` set gives "... started one for this run, and
    // it holds no sign-in; start your keyring ...".
    if (startedForThisRun) {
        // The bus started a keyring for this run, with nobody there to unlock
        // it: it may be the person's own, locked, or another with nothing in it.
        const char* what = failure == Code::locked || failure == Code::refused
                               ? "and it stayed locked"
                               : (failure ? "and it could not read the sign-in" : "and it holds no sign-in");
        return std::string("the secret store (the keyring) that keeps the sign-in was not running, so the session bus "
                           "started one for this run, ") +
               what + "; " + kStartItAgain;
    }
    // Reached only when the keyring was already running and answered without a token.
    if (!failure) return "nobody is signed in (no stored access token); sign in, then keep the token with tolvane-upload "
                         "--store-token";
    switch (*failure) {
    case Code::locked:
        return "the secret store (the keyring) that keeps the sign-in is locked and was not unlocked; unlock it, then "
               "run again";
    case Code::refused:
        return "the keyring's unlock prompt was dismissed, so the sign-in it keeps was not read; run again and unlock "
               "the keyring when it asks";
    case Code::notAnswering:
        return std::string("the secret store (the keyring) that keeps the sign-in did not answer in time; ") +
               kStartItAgain;
    // Any other code, with the keyring's own answer left to the log.
    default:
        return "the secret store (the keyring) that keeps the sign-in could not read it (the log says what it "
               "answered); run again";
    }
}

std::string keyringNotKeptSentence(SecretStoreErrorCode failure) {
    using Code = SecretStoreErrorCode;
    switch (failure) {
    case Code::serviceUnavailable:
        return std::string("the secret store (the keyring) could not be reached, so the token was not kept; ") +
               kStartItAgain;
    case Code::locked:
    // Unlike a failed read, a dismissed prompt and a locked keyring share one sentence when a
    // token is being kept.
    case Code::refused:
        return "the keyring is locked and was not unlocked, so the token was not kept; unlock it, then run again";
    case Code::notAnswering:
        return std::string("the secret store (the keyring) did not answer in time, so the token was not kept; ") +
               kStartItAgain;
    default:
        return "the secret store (the keyring) refused the token (the log says what it answered)";
    }
}

}  // namespace tolvane
