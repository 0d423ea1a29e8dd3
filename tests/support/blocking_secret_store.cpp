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

void BlockingSecretStore::gate() {
    if (isMainThread()) {
        ++fromMainThread_;
        if (mainThreadHook_) mainThreadHook_();
    }
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
}

SecretStatus BlockingSecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                        const std::string& secret) {
    gate();
    return items_.store(attributes, label, secret);
}

SecretOutcome<std::string> BlockingSecretStore::lookup(const SecretAttributes& attributes) {
    gate();
    return items_.lookup(attributes);
}

SecretStatus BlockingSecretStore::remove(const SecretAttributes& attributes) {
    gate();
    return items_.remove(attributes);
}

SecretOutcome<std::vector<SecretItemInfo>> BlockingSecretStore::search(const SecretAttributes& attributes) {
    gate();
    return items_.search(attributes);
}

}  // namespace tolvane::test
