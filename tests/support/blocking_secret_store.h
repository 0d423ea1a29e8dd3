#pragma once
// A secret store that does not answer until the test opens it: a keyring
// whose prompt nobody answers, or a daemon that hangs. Items live in memory
// behind the gate. It notes which calls came from the main thread, the one
// thread that must never wait for a keyring. A stopped daemon answers not
// even a ping (blockPings); cancelPending ends the calls waiting at the gate
// as GCancellable does, and a cancelled call never reaches the items.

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
    SecretStatus ping() override;
    void cancelPending() override;

    // Pings wait at the gate too (a daemon that is stopped).
    void blockPings() { pingsBlock_ = true; }
    // How many times the calls under way were cancelled.
    std::size_t cancellations() const;
    // Calls that went through the gate to the items (a real keyring would
    // have acted on them: a prompt, an answer).
    std::size_t callsServed() const { return served_; }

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
    // False when the call was cancelled while it waited. `serves`: the
    // call acts on the items (counted in callsServed).
    bool gate(bool serves);
    static SecretStoreError cancelled();

    InMemorySecretStore items_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::size_t cancels_ = 0;
    std::atomic<bool> pingsBlock_{false};
    std::atomic<std::size_t> served_{0};
    std::atomic<std::size_t> entered_{0};
    std::atomic<std::size_t> fromMainThread_{0};
    std::function<void()> mainThreadHook_;
};

}  // namespace tolvane::test
