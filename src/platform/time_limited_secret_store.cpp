#include "platform/time_limited_secret_store.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/main_queue.h"

namespace tolvane {

TimeLimitedSecretStore::TimeLimitedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::nanoseconds limit,
                                               Clock* clock, std::chrono::nanoseconds answerLimit)
    : inner_(std::move(inner)), limit_(limit), clock_(clock), answerLimit_(answerLimit) {}

std::optional<SecretStoreError> TimeLimitedSecretStore::gaveUp() const {
    std::lock_guard lock(mutex_);
    return gaveUp_;
}

void TimeLimitedSecretStore::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void TimeLimitedSecretStore::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void TimeLimitedSecretStore::tryAgain() {
    {
        std::lock_guard lock(mutex_);
        gaveUp_.reset();
    }
    released_.notify_all();
}

std::optional<SecretStoreError> TimeLimitedSecretStore::admit() {
    std::unique_lock lock(mutex_);
    if (held_ && isMainThread()) {
        return SecretStoreError{SecretStoreErrorCode::serviceUnavailable,
                                "the keyring is not asked before the window is on screen"};
    }
    // One call at a time: one that waits behind a prompt learns its answer
    // (a refusal ends the asking) instead of putting up a prompt of its own.
    released_.wait(lock, [this] { return (!held_ && !busy_) || gaveUp_.has_value(); });
    if (gaveUp_) return gaveUp_;
    busy_ = true;
    return std::nullopt;
}

void TimeLimitedSecretStore::finished() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    released_.notify_all();
}

void TimeLimitedSecretStore::giveUp(SecretStoreError reason) {
    {
        std::lock_guard lock(mutex_);
        if (gaveUp_) return;
        reason.message += " (not asked again until the next start)";
        gaveUp_ = std::move(reason);
    }
    released_.notify_all();
}

template <typename T>
SecretOutcome<T> TimeLimitedSecretStore::run(std::function<SecretOutcome<T>(SecretStore&)> call, bool writes) {
    if (auto refused = admit()) return *refused;

    // Shared with the call's thread, which may outlive this wait.
    struct Pending {
        std::mutex mutex;
        std::condition_variable changed;
        bool answering = false;  // the ping came back: the service is there
        std::optional<SecretOutcome<T>> answer;
        std::optional<SecretStoreError> late;
    };
    auto pending = std::make_shared<Pending>();
    auto endWith = [pending](SecretStoreError reason) {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->answer || pending->late) return;
            pending->late = std::move(reason);
        }
        pending->changed.notify_all();
    };
    // The limits start before the call does, so time that passes while the
    // call is under way always counts.
    Clock& timeSource = clock();
    const auto now = timeSource.monotonicNow();
    const auto seconds = [](std::chrono::nanoseconds span) {
        return std::chrono::duration_cast<std::chrono::seconds>(span).count();
    };
    const auto silence = timeSource.callAt(now + answerLimit_, [pending, endWith, limit = seconds(answerLimit_)] {
        bool answering = false;
        {
            std::lock_guard lock(pending->mutex);
            answering = pending->answering;
        }
        if (!answering) {
            endWith({SecretStoreErrorCode::notAnswering, fmt::format("no answer within {} s", limit)});
        }
    });
    const auto alarm = timeSource.callAt(now + limit_, [endWith, limit = seconds(limit_)] {
        endWith({SecretStoreErrorCode::notAnswering, fmt::format("the keyring did not answer within {} s", limit)});
    });
    std::thread([inner = inner_, pending, call = std::move(call)] {
        auto ping = inner->ping();
        std::optional<SecretOutcome<T>> answer;
        if (ping.ok()) {
            {
                std::lock_guard lock(pending->mutex);
                pending->answering = true;
                // Given up on while the ping was under way: nothing is sent.
                if (pending->late) return;
            }
            answer.emplace(call(*inner));
        } else {
            answer.emplace(ping.error());
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->answer.emplace(std::move(*answer));
        }
        pending->changed.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->answer.has_value() || pending->late.has_value(); });
    std::optional<SecretOutcome<T>> answer;
    if (pending->late) {
        answer.emplace(*pending->late);
    } else {
        answer = std::move(pending->answer);
    }
    const bool abandoned = pending->late.has_value();
    lock.unlock();
    timeSource.cancel(silence);
    timeSource.cancel(alarm);

    // The call still under way is cancelled before another may start, so a
    // keyring that wakes up never prompts for it.
    if (abandoned) inner_->cancelPending();
    const auto code = answer->ok() ? std::optional<SecretStoreErrorCode>() : answer->error().code;
    // A dismissed prompt, a locked keyring or a silent one: asking again
    // would only show the prompt again, or wait again. A write the service
    // refused in any other words is one too: a write prompts (to unlock, or
    // to create the keyring it goes into), and a dismissed prompt to create
    // one comes back as the write's own error ("Object does not exist at
    // path .../collection/login"), not as a cancellation. A service that
    // is not there at all is asked again: it shows no prompt.
    if (writes && code == SecretStoreErrorCode::other) {
        // Said as what it is, the person's answer, in the keyring's words.
        SecretStoreError refused{SecretStoreErrorCode::refused, answer->error().message};
        answer.emplace(std::move(refused));
    }
    const auto answered = answer->ok() ? std::optional<SecretStoreErrorCode>() : answer->error().code;
    if (answered == SecretStoreErrorCode::locked || answered == SecretStoreErrorCode::refused ||
        answered == SecretStoreErrorCode::notAnswering) {
        giveUp(answer->error());
    }
    finished();
    return std::move(*answer);
}

SecretStatus TimeLimitedSecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                           const std::string& secret) {
    return run<SecretDone>(
        [attributes, label, secret](SecretStore& inner) { return inner.store(attributes, label, secret); }, true);
}

SecretOutcome<std::string> TimeLimitedSecretStore::lookup(const SecretAttributes& attributes) {
    return run<std::string>([attributes](SecretStore& inner) { return inner.lookup(attributes); });
}

SecretStatus TimeLimitedSecretStore::remove(const SecretAttributes& attributes) {
    return run<SecretDone>([attributes](SecretStore& inner) { return inner.remove(attributes); });
}

SecretOutcome<std::vector<SecretItemInfo>> TimeLimitedSecretStore::search(const SecretAttributes& attributes) {
    return run<std::vector<SecretItemInfo>>([attributes](SecretStore& inner) { return inner.search(attributes); });
}

}  // namespace tolvane
