#pragma once
// A keyring that asks a person before it acts, as the desktop's does: a
// locked collection puts up an unlock prompt for every call that needs its
// items, and with no default collection every write puts up a prompt to
// create one. The person cancels every prompt. It counts the prompts of each
// kind, which is what a person sees.

#include <atomic>
#include <cstddef>

#include "platform/in_memory_secret_store.h"

namespace tolvane::test {

class PromptingSecretStore final : public SecretStore {
public:
    enum class Keyring { locked, withoutDefaultCollection };
    explicit PromptingSecretStore(Keyring keyring) : keyring_(keyring) {}

    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override;
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override;
    SecretStatus remove(const SecretAttributes& attributes) override;
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override;

    std::size_t unlockPrompts() const { return unlockPrompts_; }
    std::size_t createPrompts() const { return createPrompts_; }

    // The items behind the prompts (what a test stored before).
    InMemorySecretStore& items() { return items_; }

private:
    // The prompt this call meets, if any, answered with Cancel.
    std::optional<SecretStoreError> prompt(bool writes);

    Keyring keyring_;
    InMemorySecretStore items_;
    std::atomic<std::size_t> unlockPrompts_{0};
    std::atomic<std::size_t> createPrompts_{0};
};

}  // namespace tolvane::test
