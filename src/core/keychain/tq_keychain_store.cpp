/*
 * Keeps small JSON-object dictionaries in a shared SecretStore, each item found by the service
 * name and an account text taken from the key's raw value. dictionary, set and remove turn a key
 * into its account and go through readData, storeData and removeItem. These refuse to work with an
 * empty service name and pass every store outcome through logged. logged and logFailure share one
 * process-wide flag, so an unreachable service is logged once, and again only after some operation
 * has succeeded.
 */
#include "core/keychain/tq_keychain_store.h"

#include <array>
#include <atomic>
#include <utility>

#include "core/identity/tq_system_utils.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {

using Key = TQKeychainStore::TQKeychainKey;

// The single mapping between keys and account names, searched in both directions; each key and
// each name appears once.
constexpr std::array<std::pair<Key, std::string_view>, 3> kRawValues{{
    {Key::identifier, "tolvaneIdentifier"},
    {Key::login, "tolvaneLogin"},
    {Key::tolvaneAppKeys, "tolvaneAppKeys"},
}};

// An unreachable Secret Service fails every token read (one per request);
// say so once, and again only after it has worked in between.
std::atomic<bool> unavailabilityLogged{false};

// A successful operation lets the next unavailability be logged again.
void noteSuccess() { unavailabilityLogged.store(false, std::memory_order_relaxed); }

void logFailure(std::string_view operation, const std::string& account, const SecretStoreError& error) {
    // A missing item is an ordinary answer and is never logged; it also leaves the flag as it is,
    // since it does not count as a success.
    if (error.code == SecretStoreErrorCode::notFound) return;
    // exchange returns the earlier flag, so only the first serviceUnavailable after a success is
    // logged; other codes are logged each time.
    if (error.code == SecretStoreErrorCode::serviceUnavailable && unavailabilityLogged.exchange(true)) return;
    TNLogger::shared().error(DefaultLogs::global, "Keychain {} of \"{}\" failed. {}", operation, account,
                             error.description());
}

template <typename T>
SecretOutcome<T> logged(SecretOutcome<T> outcome, std::string_view operation, const std::string& account) {
    if (outcome.ok()) {
        noteSuccess();
    } else {
        logFailure(operation, account, outcome.error());
    }
    return outcome;
}

}  // namespace

std::string_view TQKeychainStore::rawValue(TQKeychainKey key) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == key) return raw;
    }
    // An empty view for a key not in the table.
    return {};
}

std::optional<TQKeychainStore::TQKeychainKey> TQKeychainStore::keyFromRawValue(std::string_view raw) {
    for (const auto& [key, candidate] : kRawValues) {
        if (candidate == raw) return key;
    }
    return std::nullopt;
}

TQKeychainStore::TQKeychainStore(std::string serviceName, std::shared_ptr<SecretStore> store)
    : serviceName_(std::move(serviceName)), store_(std::move(store)) {}

SecretAttributes TQKeychainStore::keychainQuery(const std::string& account) const {
    return {{kSecretApplicationAttribute, serviceName_}, {kSecretAccountAttribute, account}};
}

namespace {
// Items are told apart by the application's bundle identifier: without one,
// this application's secrets would mix with those of anything else that has
// none, so nothing is read or written.
SecretStoreError noServiceName() {
    TNLogger::shared().error(DefaultLogs::global, "The application has no bundle identifier; the keychain is not used.");
    return {SecretStoreErrorCode::other, "the application has no bundle identifier"};
}
}  // namespace

SecretOutcome<std::optional<std::string>> TQKeychainStore::readData(const std::string& account) const {
    // The error converts to the outcome type, and the store is not called.
    if (serviceName_.empty()) return noServiceName();
    auto found = logged(store_->lookup(keychainQuery(account)), "read", account);
    if (found.ok()) return std::optional<std::string>(found.value());
    // notFound becomes an empty optional, so callers see no item rather than a failure.
    if (found.failedWith(SecretStoreErrorCode::notFound)) return std::optional<std::string>();
    return found.error();
}

SecretStatus TQKeychainStore::storeData(const std::string& data, const std::string& account) const {
    if (serviceName_.empty()) return noServiceName();
    const auto label = fmt::format("{} ({})", account, serviceName_);
    return logged(store_->store(keychainQuery(account), label, data), "store", account);
}

SecretStatus TQKeychainStore::removeItem(const std::string& account) const {
    if (serviceName_.empty()) return noServiceName();
    return logged(store_->remove(keychainQuery(account)), "removal", account);
}

SecretOutcome<std::optional<KeychainDictionary>> TQKeychainStore::dictionary(TQKeychainKey key) const {
    const std::string account(rawValue(key));
    auto data = readData(account);
    if (!data.ok()) return data.error();
    if (!data.value()) return std::optional<KeychainDictionary>();
    // Parsed without exceptions: bad JSON gives a discarded value, which is not an object, so it
    // is logged below and reported like a missing item.
    auto parsed = nlohmann::json::parse(*data.value(), nullptr, false);
    if (!parsed.is_object()) {
        TNLogger::shared().error(DefaultLogs::global, "Keychain value of \"{}\" is not a dictionary.", account);
        return std::optional<KeychainDictionary>();
    }
    return std::optional<KeychainDictionary>(std::move(parsed));
}

SecretStatus TQKeychainStore::set(const KeychainDictionary& dictionary, TQKeychainKey key) const {
    // Arrays, strings and other non-object values are refused before anything is written.
    if (!dictionary.is_object()) {
        return SecretStoreError{SecretStoreErrorCode::other, "only a dictionary can be stored"};
    }
    std::string text;
    try {
        // Under its default error handling, dump throws on a string that is not valid UTF-8.
        text = dictionary.dump();
    } catch (const nlohmann::json::exception&) {  // a text that is not UTF-8
        return SecretStoreError{SecretStoreErrorCode::other, "the dictionary holds a text that is not UTF-8"};
    }
    return storeData(text, std::string(rawValue(key)));
}

SecretStatus TQKeychainStore::remove(TQKeychainKey key) const { return removeItem(std::string(rawValue(key))); }

void TQKeychainStore::removeAppKeys() {
    // A store made for the host application's bundle identifier with the default secret store; the
    // status of the removal is not returned.
    TQKeychainStore(TQSystemUtils::hostAppBundleIdentifier()).remove(TQKeychainKey::tolvaneAppKeys);
}

void TQKeychainStore::removeLogin() {
    TQKeychainStore(TQSystemUtils::hostAppBundleIdentifier()).remove(TQKeychainKey::login);
}

}  // namespace tolvane
