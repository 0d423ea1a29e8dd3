#pragma once
// A secret store that does not answer until the test opens it: a keyring
// whose prompt nobody answers, or a daemon that hangs. Items live in memory
// behind the gate. It notes which calls came from the main thread, the one
// thread that must never wait for a keyring.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/in_memory_secret_store.h"

namespace tolvane::test {

class BlockingSecretStore final : public SecretStore {
public:
    ~BlockingSecretStore() override { open(); }

    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override;
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override;
    SecretStatus remove(const SecretAttributes& attributes) override;
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override;

    // Lets every waiting and later call through.
    void open();
    // Calls that have reached the gate so far (waiting or through).
    std::size_t callsEntered() const { return entered_; }
    // Of those, the calls made on the main thread.
    std::size_t mainThreadCalls() const { return fromMainThread_; }
    // Waits until `count` calls have reached the gate.
    void waitForCalls(std::size_t count);
    // Called (on the calling thread) when a call from the main thread reaches
    // the gate, before it waits: a test can open the gate from there so a
    // fault it checks for does not hang it.
    void onMainThreadCall(std::function<void()> hook) { mainThreadHook_ = std::move(hook); }

    InMemorySecretStore& items() { return items_; }

private:
    void gate();

    InMemorySecretStore items_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::atomic<std::size_t> entered_{0};
    std::atomic<std::size_t> fromMainThread_{0};
    std::function<void()> mainThreadHook_;
};

}  // namespace tolvane::test
