#pragma once
// The desktop's Secret Service may put up a prompt (unlock the keyring,
// create a default collection) and wait for a person, or never answer at
// all (a broken keyring daemon): libsecret's calls have no limit of their
// own. This store runs each call of the store it wraps on a thread of its
// own and waits at most `limit` for the answer, on the injectable clock.
//
// It asks at most once per session. After a call ran out of time, or came
// back locked (the user dismissed the prompt), every later call fails at
// once with that reason and no new prompt, until the process ends: the
// session then keeps what it needs in memory and the next start asks again.
// A call that ran out of time is left to end on its thread; its answer is
// dropped.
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

    // `clock` null: the process's clock at each call (tests install theirs).
    explicit TimeLimitedSecretStore(std::shared_ptr<SecretStore> inner,
                                    std::chrono::nanoseconds limit = defaultLimit, Clock* clock = nullptr);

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

private:
    template <typename T>
    SecretOutcome<T> run(std::function<SecretOutcome<T>(SecretStore&)> call);
    // Waits while held; the reason to fail at once, if any.
    std::optional<SecretStoreError> admit();
    void giveUp(SecretStoreError reason);
    Clock& clock() const { return clock_ ? *clock_ : currentClock(); }

    std::shared_ptr<SecretStore> inner_;
    std::chrono::nanoseconds limit_;
    Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::optional<SecretStoreError> gaveUp_;
};

}  // namespace tolvane
