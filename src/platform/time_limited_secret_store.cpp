#include "platform/time_limited_secret_store.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/main_queue.h"

namespace tolvane {

TimeLimitedSecretStore::TimeLimitedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::nanoseconds limit,
                                               Clock* clock)
    : inner_(std::move(inner)), limit_(limit), clock_(clock) {}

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

std::optional<SecretStoreError> TimeLimitedSecretStore::admit() {
    std::unique_lock lock(mutex_);
    if (held_ && isMainThread()) {
        return SecretStoreError{SecretStoreErrorCode::serviceUnavailable,
                                "the keyring is not asked before the window is on screen"};
    }
    released_.wait(lock, [this] { return !held_ || gaveUp_.has_value(); });
    return gaveUp_;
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
SecretOutcome<T> TimeLimitedSecretStore::run(std::function<SecretOutcome<T>(SecretStore&)> call) {
    if (auto refused = admit()) return *refused;

    // Shared with the call's thread, which may outlive this wait.
    struct Pending {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<SecretOutcome<T>> answer;
        bool late = false;
    };
    auto pending = std::make_shared<Pending>();
    // The limit starts before the call does, so time that passes while the
    // call is under way always counts.
    Clock& timeSource = clock();
    const auto alarm = timeSource.callAt(timeSource.monotonicNow() + limit_, [pending] {
        {
            std::lock_guard lock(pending->mutex);
            pending->late = true;
        }
        pending->changed.notify_all();
    });
    std::thread([inner = inner_, pending, call = std::move(call)] {
        auto answer = call(*inner);
        {
            std::lock_guard lock(pending->mutex);
            pending->answer.emplace(std::move(answer));
        }
        pending->changed.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->answer.has_value() || pending->late; });
    const bool answered = pending->answer.has_value();
    std::optional<SecretOutcome<T>> answer = std::move(pending->answer);
    lock.unlock();
    timeSource.cancel(alarm);

    if (!answered) {
        SecretStoreError reason{SecretStoreErrorCode::serviceUnavailable,
                                fmt::format("the keyring did not answer within {} s",
                                            std::chrono::duration_cast<std::chrono::seconds>(limit_).count())};
        giveUp(reason);
        return reason;
    }
    // A dismissed unlock or create prompt: asking again would only show it again.
    if (answer->failedWith(SecretStoreErrorCode::locked)) giveUp(answer->error());
    return std::move(*answer);
}

SecretStatus TimeLimitedSecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                           const std::string& secret) {
    return run<SecretDone>([attributes, label, secret](SecretStore& inner) {
        return inner.store(attributes, label, secret);
    });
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
