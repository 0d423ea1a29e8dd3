#include "support/prompting_secret_store.h"

namespace tolvane::test {

std::optional<SecretStoreError> PromptingSecretStore::prompt(bool writes) {
    if (keyring_ == Keyring::locked) {
        ++unlockPrompts_;
        // libsecret reports a collection left locked.
        return SecretStoreError{SecretStoreErrorCode::locked, "Cannot unlock the collection"};
    }
    if (!writes) return std::nullopt;  // nothing to read: no collection, no prompt
    ++createPrompts_;
    // The desktop's keyring answers a dismissed "Choose password for new
    // keyring" not with a cancellation but with the failed write's own
    // error: the collection it would have made is not there.
    return SecretStoreError{SecretStoreErrorCode::other,
                            "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d"};
}

SecretStatus PromptingSecretStore::store(const SecretAttributes& attributes, const std::string& label,
                                         const std::string& secret) {
    if (auto cancelled = prompt(true)) return *cancelled;
    return items_.store(attributes, label, secret);
}

SecretOutcome<std::string> PromptingSecretStore::lookup(const SecretAttributes& attributes) {
    if (auto cancelled = prompt(false)) return *cancelled;
    return items_.lookup(attributes);
}

SecretStatus PromptingSecretStore::remove(const SecretAttributes& attributes) {
    if (keyring_ == Keyring::withoutDefaultCollection) return items_.remove(attributes);  // nothing to remove
    if (auto cancelled = prompt(true)) return *cancelled;
    return items_.remove(attributes);
}

SecretOutcome<std::vector<SecretItemInfo>> PromptingSecretStore::search(const SecretAttributes& attributes) {
    return items_.search(attributes);  // attributes are readable without unlocking
}

}  // namespace tolvane::test
