#include "core/identity/installation_identifier.h"

#include <utility>

#include "core/identity/tq_system_utils.h"
#include "core/identity/uuid.h"
#include "core/keychain/tq_keychain_store.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
constexpr auto kIdentifier = TQKeychainStore::TQKeychainKey::identifier;

// The identifier in a stored dictionary, when it holds one.
std::optional<std::string> storedIdentifier(const std::optional<KeychainDictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    const auto entry = dictionary->find(TQSystemUtils::KeychainIFVKeys::ifv);
    if (entry == dictionary->end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}
}  // namespace

InstallationIdentifier::InstallationIdentifier(std::string serviceName, std::shared_ptr<SecretStore> store)
    : serviceName_(std::move(serviceName)), store_(std::move(store)) {}

std::string InstallationIdentifier::value() {
    std::lock_guard lock(mutex_);
    if (identifier_) {
        if (!persisted_) saveIfStillMissingLocked();
        return *identifier_;
    }
    const auto stored = TQKeychainStore(serviceName_, store_).dictionary(kIdentifier);
    if (stored.ok()) {
        if (auto existing = storedIdentifier(stored.value())) {
            identifier_ = std::move(existing);
            persisted_ = true;
            return *identifier_;
        }
    }
    identifier_ = makeRandomUUIDString();
    // When the read failed we cannot tell whether an identifier is stored:
    // the save waits for a read that succeeds.
    if (stored.ok()) saveIfStillMissingLocked();
    return *identifier_;
}

void InstallationIdentifier::saveIfStillMissingLocked() {
    TQKeychainStore keychain(serviceName_, store_);
    const auto stored = keychain.dictionary(kIdentifier);
    if (!stored.ok()) return;  // try again on a later read
    if (storedIdentifier(stored.value())) {
        // Another process stored one meanwhile: it stays the installation's
        // identifier; this process keeps the one it already handed out.
        persisted_ = true;
        return;
    }
    const KeychainDictionary dictionary{{std::string(TQSystemUtils::KeychainIFVKeys::ifv), *identifier_}};
    if (keychain.set(dictionary, kIdentifier).ok()) {
        persisted_ = true;
        return;
    }
    if (!saveFailureLogged_) {
        TNLogger::shared().error(DefaultLogs::global, "Failed to save installation ID to keychain.");
        saveFailureLogged_ = true;
    }
}

}  // namespace tolvane
