/*
 * Keeps secret items in a vector guarded by one mutex; lookups, removals and searches match any
 * item whose attributes include every wanted pair. Each public operation first asks failureLocked
 * whether a configured failure applies, so tests can make all calls, writes only, stores only or
 * the next few lookups fail. Counters record store and lookup calls, failed ones included.
 */
#include "platform/in_memory_secret_store.h"

#include <algorithm>

namespace tolvane {

namespace {
// Subset test: an item with {a:1, b:2} matches wanted {a:1}, but not {a:2} or {c:3}; an empty
// wanted set matches every item.
bool includes(const SecretAttributes& itemAttributes, const SecretAttributes& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const auto& entry) {
        auto it = itemAttributes.find(entry.first);
        return it != itemAttributes.end() && it->second == entry.second;
    });
}

SecretStoreError notFound() { return {SecretStoreErrorCode::notFound, "no item has these attributes"}; }
}  // namespace

// Checked from broadest to narrowest: failure_ hits everything, writeFailure_ hits stores and
// removals, storeFailure_ hits stores only; the first one set wins. Expects mutex_ to be held.
std::optional<SecretStoreError> InMemorySecretStore::failureLocked(Operation operation) const {
    auto code = failure_;
    if (!code && operation != Operation::read) code = writeFailure_;
    if (!code && operation == Operation::store) code = storeFailure_;
    if (!code) return std::nullopt;
    return SecretStoreError{*code, "the in-memory store was told to fail"};
}

SecretStatus InMemorySecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                        const std::string& secret) {
    std::lock_guard lock(mutex_);
    // Counted before any failure check, so failed stores are included.
    ++storeCalls_;
    if (auto failure = failureLocked(Operation::store)) return *failure;
    // Like the Secret Service: an item with identical attributes is replaced.
    auto same = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.attributes == attributes; });
    if (same != items_.end()) {
        same->label = label;
        same->secret = secret;
    } else {
        items_.push_back({attributes, label, secret});
    }
    return SecretDone{};
}

SecretOutcome<std::string> InMemorySecretStore::lookup(const SecretAttributes& attributes) {
    std::lock_guard lock(mutex_);
    ++lookupCalls_;
    // Counted-down lookup failures come before failure_, and each lookup uses up one of them even
    // when failure_ is also set.
    if (failingLookups_ > 0) {
        --failingLookups_;
        return SecretStoreError{lookupFailure_, "the in-memory store was told to fail this lookup"};
    }
    if (auto failure = failureLocked(Operation::read)) return *failure;
    for (const auto& item : items_) {
        // When several items include the attributes, the first one in insertion order is returned.
        if (includes(item.attributes, attributes)) return item.secret;
    }
    return notFound();
}

SecretStatus InMemorySecretStore::remove(const SecretAttributes& attributes) {
    std::lock_guard lock(mutex_);
    if (auto failure = failureLocked(Operation::remove)) return *failure;
    // Removes every matching item, not just the first; only when none was removed is it an error.
    const auto removed = std::erase_if(items_, [&](const Item& item) { return includes(item.attributes, attributes); });
    if (removed == 0) return notFound();
    return SecretDone{};
}

SecretOutcome<std::vector<SecretItemInfo>> InMemorySecretStore::search(const SecretAttributes& attributes) {
    std::lock_guard lock(mutex_);
    if (auto failure = failureLocked(Operation::read)) return *failure;
    std::vector<SecretItemInfo> found;
    for (const auto& item : items_) {
        if (includes(item.attributes, attributes)) found.push_back({item.label, item.attributes});
    }
    return found;
}

void InMemorySecretStore::setFailure(std::optional<SecretStoreErrorCode> code) {
    std::lock_guard lock(mutex_);
    failure_ = code;
}

void InMemorySecretStore::setWriteFailure(std::optional<SecretStoreErrorCode> code) {
    std::lock_guard lock(mutex_);
    writeFailure_ = code;
}

void InMemorySecretStore::setStoreFailure(std::optional<SecretStoreErrorCode> code) {
    std::lock_guard lock(mutex_);
    storeFailure_ = code;
}

void InMemorySecretStore::failNextLookups(std::size_t count, SecretStoreErrorCode code) {
    std::lock_guard lock(mutex_);
    failingLookups_ = count;
    lookupFailure_ = code;
}

std::size_t InMemorySecretStore::lookupCalls() const {
    std::lock_guard lock(mutex_);
    return lookupCalls_;
}

std::size_t InMemorySecretStore::storeCalls() const {
    std::lock_guard lock(mutex_);
    return storeCalls_;
}

}  // namespace tolvane
