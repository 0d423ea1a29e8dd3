#include "core/identity/installation_identifier.h"

#include <thread>
#include <utility>

#include "core/identity/tq_system_utils.h"
#include "platform/uuid.h"
#include "core/keychain/tq_keychain_store.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
constexpr auto kIdentifier = TQKeychainStore::TQKeychainKey::identifier;

// Who is told that an identifier was not saved, and what was not told yet
// because nobody listened (a read before the window was made).
std::mutex listenerMutex;
InstallationIdentifier::NotSavedListener& notSavedListener() {
    static auto* listener = new InstallationIdentifier::NotSavedListener;
    return *listener;
}
std::optional<SecretStoreErrorCode> untoldReason;

// The identifier in a stored dictionary, when it holds one.
std::optional<std::string> storedIdentifier(const std::optional<KeychainDictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    const auto entry = dictionary->find(TQSystemUtils::KeychainIFVKeys::ifv);
    if (entry == dictionary->end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}
}  // namespace

void InstallationIdentifier::setNotSavedListener(NotSavedListener listener) {
    std::lock_guard lock(listenerMutex);
    notSavedListener() = std::move(listener);
    if (notSavedListener() && untoldReason) {
        notSavedListener()(*untoldReason);
        untoldReason.reset();
    }
}

void InstallationIdentifier::noteFailureLocked(const SecretStoreError& error) {
    if (notSavedTold_) return;
    if (error.code != SecretStoreErrorCode::locked && error.code != SecretStoreErrorCode::refused) return;
    notSavedTold_ = true;
    std::lock_guard lock(listenerMutex);
    if (notSavedListener()) {
        notSavedListener()(error.code);
    } else {
        untoldReason = error.code;
    }
}

InstallationIdentifier::InstallationIdentifier(std::string serviceName, std::shared_ptr<SecretStore> store,
                                               std::vector<std::chrono::milliseconds> readRetryWaits)
    : serviceName_(std::move(serviceName)), store_(std::move(store)), readRetryWaits_(std::move(readRetryWaits)) {}

std::string InstallationIdentifier::value() {
    std::lock_guard lock(mutex_);
    if (identifier_) {
        if (!persisted_) settleLocked();
        return *identifier_;
    }
    TQKeychainStore keychain(serviceName_, store_);
    auto stored = keychain.dictionary(kIdentifier);
    for (auto wait : readRetryWaits_) {
        // Only a service that is not there yet (still starting) may answer
        // later; a refusal or a silent keyring is this run's answer.
        if (!stored.failedWith(SecretStoreErrorCode::serviceUnavailable)) break;
        std::this_thread::sleep_for(wait);
        stored = keychain.dictionary(kIdentifier);
    }
    if (stored.ok()) {
        if (auto existing = storedIdentifier(stored.value())) {
            identifier_ = std::move(existing);
            persisted_ = true;
            return *identifier_;
        }
    }
    identifier_ = makeRandomUUIDString();
    // When the read failed we cannot tell whether an identifier is stored:
    // this one is provisional until a read succeeds.
    if (stored.ok()) {
        settleLocked();
    } else {
        noteFailureLocked(stored.error());
    }
    return *identifier_;
}

void InstallationIdentifier::settleLocked() {
    TQKeychainStore keychain(serviceName_, store_);
    const auto stored = keychain.dictionary(kIdentifier);
    if (!stored.ok()) {
        noteFailureLocked(stored.error());
        return;  // try again on a later read
    }
    if (auto existing = storedIdentifier(stored.value())) {
        // Stored before this process could read the store, or by another
        // process meanwhile: it is the installation's identifier.
        identifier_ = std::move(existing);
        persisted_ = true;
        return;
    }
    const KeychainDictionary dictionary{{std::string(TQSystemUtils::KeychainIFVKeys::ifv), *identifier_}};
    const auto saved = keychain.set(dictionary, kIdentifier);
    if (saved.ok()) {
        persisted_ = true;
        return;
    }
    noteFailureLocked(saved.error());
    if (!saveFailureLogged_) {
        TNLogger::shared().error(DefaultLogs::global, "Failed to save installation ID to keychain.");
        saveFailureLogged_ = true;
    }
}

}  // namespace tolvane
