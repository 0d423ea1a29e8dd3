#pragma once
// The desktop's Secret Service may put up a prompt (unlock the keyring,
// create a default collection) and wait for a person, or never answer at
// all (a stopped keyring daemon): libsecret's calls have no limit of their
// own. This store runs each call of the store it wraps on a thread of its
// own, on the injectable clock: the service must first answer a question
// that never prompts (ping) within `answerLimit` (about 2 s), else the call
// fails as notAnswering without ever being sent; the call itself, which may
// wait for a person at a prompt, has `limit`.
//
// Calls go to the keyring one at a time, so calls asked for together meet
// one prompt, not one each. A person is asked at most once per run: after a
// call came back locked or refused (a prompt dismissed), a write failed in
// any words but "no service" (a dismissed prompt to create the keyring comes
// back as the write's own error), or the keyring did not answer, every
// later call fails at once with that reason and no new prompt, until
// tryAgain() (the person asked for it) or the next start; the session keeps
// what it needs in memory meanwhile. A call given up on is
// cancelled in the wrapped store (cancelPending), so a keyring that wakes up
// later never shows the prompt it would have led to; its answer is dropped.
//
// While held (the window has not shown yet), calls wait for release() before
// they start; the main thread is never made to wait: a call from it while
// held fails at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/secret_store.h"

namespace tolvane {

class TimeLimitedSecretStore final : public SecretStore {
public:
    // Time for a person to read a keyring prompt and answer it.
    static constexpr std::chrono::seconds defaultLimit{90};
    // Time for a running service to answer a question that needs no person.
    static constexpr std::chrono::seconds defaultAnswerLimit{2};

    // `clock` null: the process's clock at each call (tests install theirs).
    explicit TimeLimitedSecretStore(std::shared_ptr<SecretStore> inner,
                                    std::chrono::nanoseconds limit = defaultLimit, Clock* clock = nullptr,
                                    std::chrono::nanoseconds answerLimit = defaultAnswerLimit);

    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override;
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override;
    SecretStatus remove(const SecretAttributes& attributes) override;
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override;

    // Why this session stopped asking; none while it still asks.
    std::optional<SecretStoreError> gaveUp() const;

    // Calls wait until release() (the application holds them until its
    // window is on screen). Any thread.
    void hold();
    void release();
    // Asks the keyring again from now on (the person chose Try Again).
    void tryAgain();

private:
    // `writes`: the call stores a secret (and may prompt to create a keyring).
    template <typename T>
    SecretOutcome<T> run(std::function<SecretOutcome<T>(SecretStore&)> call, bool writes = false);
    // Waits while held; the reason to fail at once, if any.
    std::optional<SecretStoreError> admit();
    void finished();
    void giveUp(SecretStoreError reason);
    Clock& clock() const { return clock_ ? *clock_ : currentClock(); }

    std::shared_ptr<SecretStore> inner_;
    std::chrono::nanoseconds limit_;
    Clock* clock_;
    std::chrono::nanoseconds answerLimit_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool busy_ = false;  // a call is with the keyring
    std::optional<SecretStoreError> gaveUp_;
};

}  // namespace tolvane
