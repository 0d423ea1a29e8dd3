#pragma once
// Small dictionaries kept in the secret store, one item per account key of
// one application (the service name, our bundle identifier). The dictionary
// is stored as a JSON object text. A store holds only its configuration:
// make one per use.
//
// Reads tell "nothing stored" (an empty optional) apart from "the secret
// store failed" (an error), so callers never mistake an unreachable keyring
// for a signed-out user. Failures other than a missing item are logged at
// error level in DefaultLogs; secrets never are.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/secret_store.h"

namespace tolvane {

// A JSON object: text keys, values of any JSON type.
using KeychainDictionary = nlohmann::json;

class TQKeychainStore {
public:
    enum class TQKeychainKey {
        identifier,      // "tolvaneIdentifier": the installation identifier
        login,           // "tolvaneLogin": the access token
        tolvaneAppKeys,  // "tolvaneAppKeys": nothing writes it; removeAppKeys deletes it
    };
    static std::string_view rawValue(TQKeychainKey key);
    static std::optional<TQKeychainKey> keyFromRawValue(std::string_view raw);

    // Key names of an application-keys dictionary.
    struct AppKeys {
        static constexpr std::string_view consumerKey = "tn_api_consumer_key";
        static constexpr std::string_view consumerSecret = "tn_api_consumer_secret";
    };

    explicit TQKeychainStore(std::string serviceName, std::shared_ptr<SecretStore> store = sharedSecretStore());

    const std::string& serviceName() const { return serviceName_; }

    // The dictionary of `key`; none when there is no item or its value is
    // not a JSON object.
    SecretOutcome<std::optional<KeychainDictionary>> dictionary(TQKeychainKey key) const;
    // Stores the dictionary, replacing the old one in one step: on failure
    // the old value stays.
    SecretStatus set(const KeychainDictionary& dictionary, TQKeychainKey key) const;
    // Deletes the item; notFound when there was none.
    SecretStatus remove(TQKeychainKey key) const;

    // Delete the "tolvaneAppKeys" / "tolvaneLogin" item of the host
    // application (its bundle identifier names the service).
    static void removeAppKeys();
    static void removeLogin();

    // Item-level operations under an account text.
    SecretOutcome<std::optional<std::string>> readData(const std::string& account) const;
    SecretStatus storeData(const std::string& data, const std::string& account) const;
    SecretStatus removeItem(const std::string& account) const;
    // The attributes that identify the item of an account.
    SecretAttributes keychainQuery(const std::string& account) const;

private:
    std::string serviceName_;
    std::shared_ptr<SecretStore> store_;
};

}  // namespace tolvane
