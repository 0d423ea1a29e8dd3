#include "support/blocking_secret_store.h"

#include "platform/main_queue.h"

namespace tolvane::test {

void BlockingSecretStore::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void BlockingSecretStore::waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
}

void BlockingSecretStore::cancelPending() {
    {
        std::lock_guard lock(mutex_);
        ++cancels_;
    }
    changed_.notify_all();
}

std::size_t BlockingSecretStore::cancellations() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

SecretStoreError BlockingSecretStore::cancelled() {
    return {SecretStoreErrorCode::notAnswering, "cancelled while waiting"};
}

bool BlockingSecretStore::gate(bool serves) {
    if (isMainThread()) {
        ++fromMainThread_;
        if (mainThreadHook_) mainThreadHook_();
    }
    std::unique_lock lock(mutex_);
    const auto cancelsBefore = cancels_;
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || cancels_ != cancelsBefore; });
    // A call cancelled while it waited stays cancelled even when the gate
    // opened too before its thread woke up: it never reaches the items.
    if (cancels_ != cancelsBefore) return false;
    if (serves) ++served_;
    return true;
}

SecretStatus BlockingSecretStore::ping() {
    if (!pingsBlock_) return SecretDone{};
    // A ping acts on nothing: it is never counted as served, not even for
    // a moment another thread could see.
    if (!gate(false)) return cancelled();
    return SecretDone{};
}

SecretStatus BlockingSecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                        const std::string& secret) {
    if (!gate(true)) return cancelled();
    return items_.store(attributes, label, secret);
}

SecretOutcome<std::string> BlockingSecretStore::lookup(const SecretAttributes& attributes) {
    if (!gate(true)) return cancelled();
    return items_.lookup(attributes);
}

SecretStatus BlockingSecretStore::remove(const SecretAttributes& attributes) {
    if (!gate(true)) return cancelled();
    return items_.remove(attributes);
}

SecretOutcome<std::vector<SecretItemInfo>> BlockingSecretStore::search(const SecretAttributes& attributes) {
    if (!gate(true)) return cancelled();
    return items_.search(attributes);
}

}  // namespace tolvane::test
