#pragma once
// A secret store that keeps its items in memory, for tests and tools that
// must not touch the desktop's keyring. It can be told to fail, so callers'
// failure paths can be exercised without breaking a real service.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/secret_store.h"

namespace tolvane {

class InMemorySecretStore final : public SecretStore {
public:
    SecretStatus store(const SecretAttributes& attributes, const std::string& label,
                       const std::string& secret) override;
    SecretOutcome<std::string> lookup(const SecretAttributes& attributes) override;
    SecretStatus remove(const SecretAttributes& attributes) override;
    SecretOutcome<std::vector<SecretItemInfo>> search(const SecretAttributes& attributes) override;

    // From now on every operation fails with `code` (none: work again).
    void setFailure(std::optional<SecretStoreErrorCode> code);
    // The same for stores and removals only; lookups and searches still work.
    void setWriteFailure(std::optional<SecretStoreErrorCode> code);
    // The same for stores only; removals, lookups and searches still work.
    void setStoreFailure(std::optional<SecretStoreErrorCode> code);
    // The next `count` lookups fail with `code`, then lookups work again (a
    // service that is still starting).
    void failNextLookups(std::size_t count, SecretStoreErrorCode code);
    // How many lookups were asked for (failed ones included).
    std::size_t lookupCalls() const;
    // How many stores were asked for (failed ones included).
    std::size_t storeCalls() const;

private:
    struct Item {
        SecretAttributes attributes;
        std::string label;
        std::string secret;
    };

    enum class Operation { store, remove, read };
    std::optional<SecretStoreError> failureLocked(Operation operation) const;

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::optional<SecretStoreErrorCode> failure_;
    std::optional<SecretStoreErrorCode> writeFailure_;
    std::optional<SecretStoreErrorCode> storeFailure_;
    std::size_t failingLookups_ = 0;
    SecretStoreErrorCode lookupFailure_ = SecretStoreErrorCode::other;
    std::size_t storeCalls_ = 0;
    std::size_t lookupCalls_ = 0;
};

}  // namespace tolvane
