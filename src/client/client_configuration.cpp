#include "client/client_configuration.h"

#include <cstdlib>

#include "client/tolvane_sdk.h"
#include "core/credentials.h"
#include "platform/system_log.h"

namespace tolvane {

nlohmann::json credentialConfigurationSource(const BundleInfo& bundle) {
    nlohmann::json source = bundle.keys().is_object() ? bundle.keys() : nlohmann::json::object();
    for (auto key : {TNCredentials::CodingKeys::TN_API_CONSUMER_KEY, TNCredentials::CodingKeys::TN_API_CONSUMER_SECRET,
                     TNCredentials::CodingKeys::TN_API_CONSUMER_KEY_INSIDE,
                     TNCredentials::CodingKeys::TN_API_CONSUMER_SECRET_INSIDE}) {
        const std::string name(TNCredentials::rawValue(key));
        if (const char* value = std::getenv(name.c_str()); value && *value) source[name] = value;
    }
    return source;
}

std::optional<OAuthCredential> consumerCredentialFromConfiguration(const BundleInfo& bundle, std::string* error) {
    auto credentials = TNCredentials::decode(credentialConfigurationSource(bundle), error);
    if (!credentials) return std::nullopt;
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
    TolvaneSDK::setClientCredential(std::move(credential));
    return true;
}

}  // namespace tolvane
