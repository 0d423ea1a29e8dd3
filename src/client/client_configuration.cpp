/*
 * Gathers the consumer key and secret from the bundle's information keys and the environment, and
 * installs them as the SDK's client credential. The credential variables are taken out of the
 * environment once, at start, and kept in a map for the life of the process.
 * credentialConfigurationSource layers the bundle keys, that map and the live environment, each
 * overriding the one before. TNCredentials::decode then reads the credential from the resulting
 * object.
 */
#include "client/client_configuration.h"

#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "client/tolvane_sdk.h"
#include "core/credentials.h"
#include "platform/process_privacy.h"
#include "platform/system_log.h"

namespace tolvane {
namespace {

constexpr TNCredentials::CodingKeys kCredentialKeys[] = {
    TNCredentials::CodingKeys::TN_API_CONSUMER_KEY, TNCredentials::CodingKeys::TN_API_CONSUMER_SECRET,
    TNCredentials::CodingKeys::TN_API_CONSUMER_KEY_INSIDE, TNCredentials::CodingKeys::TN_API_CONSUMER_SECRET_INSIDE};

// What takeCredentialVariablesFromEnvironment() took, set once before any
// thread runs and only read afterwards.
std::map<std::string, std::string>& takenCredentialVariables() {
    // Never deleted, so no destructor runs at exit while other code may still read it.
    static auto* taken = new std::map<std::string, std::string>();  // read until the process ends
    return *taken;
}

}  // namespace

void takeCredentialVariablesFromEnvironment() {
    std::vector<std::string_view> names;
    for (auto key : kCredentialKeys) names.push_back(TNCredentials::rawValue(key));
    // A name taken twice keeps its latest value.
    for (auto& [name, value] : takeFromEnvironment(names)) takenCredentialVariables()[name] = std::move(value);
}

nlohmann::json credentialConfigurationSource(const BundleInfo& bundle) {
    // A set of information keys that is not an object is treated as empty.
    nlohmann::json source = bundle.keys().is_object() ? bundle.keys() : nlohmann::json::object();
    for (auto key : kCredentialKeys) {
        const std::string name(TNCredentials::rawValue(key));
        const auto& taken = takenCredentialVariables();
        // Empty values, taken or live, never override, so an empty variable leaves the bundle's
        // value in place.
        if (auto found = taken.find(name); found != taken.end() && !found->second.empty()) source[name] = found->second;
        // The live environment is read last, so a variable set again after the take wins over
        // both.
        if (const char* value = std::getenv(name.c_str()); value && *value) source[name] = value;
    }
    return source;
}

std::optional<OAuthCredential> consumerCredentialFromConfiguration(const BundleInfo& bundle, std::string* error) {
    auto credentials = TNCredentials::decode(credentialConfigurationSource(bundle), error);
    if (!credentials) return std::nullopt;
    // Decoding can succeed with empty strings, so emptiness is refused here with its own reason.
    if (credentials->consumerKey.empty() || credentials->consumerSecret.empty()) {
        if (error) *error = "consumer key or secret is empty";
        return std::nullopt;
    }
    return OAuthCredential{credentials->consumerKey, credentials->consumerSecret};
}

bool installClientCredentialFromConfiguration() {
    std::string error;
    auto credential = consumerCredentialFromConfiguration(mainBundle(), &error);
    if (!credential) {
        // The reason names keys only, never values.
        systemLogGeneral(LogLevel::error, "ERROR: no consumer credential configured (" + error +
                                              "); set TN_API_CONSUMER_KEY and TN_API_CONSUMER_SECRET (or their "
                                              "_INSIDE forms) in the information keys or the environment");
        return false;
    }
    // Reached only once a non-empty key and secret exist.
    TolvaneSDK::setClientCredential(std::move(credential));
    return true;
}

}  // namespace tolvane
