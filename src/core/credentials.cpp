/*
 * Maps the credential enum to its JSON key texts and reads or writes a consumer key and secret
 * under the names chosen by the main bundle's environment. decode and encode both ask
 * consumerKeyKey and consumerSecretKey for the names, so in one environment they use the same
 * pair. The table is indexed by the enumerator's value, so its order must follow the enum's
 * declaration order, including the secret-before-key order of the "_INSIDE" pair.
 */
#include "core/credentials.h"

#include <array>

#include "platform/bundle_info.h"

namespace tolvane {

namespace {
constexpr std::array<std::string_view, 4> kKeyTexts = {
    "TN_API_CONSUMER_KEY", "TN_API_CONSUMER_SECRET", "TN_API_CONSUMER_SECRET_INSIDE", "TN_API_CONSUMER_KEY_INSIDE"};
}

std::string_view TNCredentials::rawValue(CodingKeys key) { return kKeyTexts[static_cast<std::size_t>(key)]; }

// Linear, case-sensitive comparison; any text not in the table, including the empty one, gives
// nothing.
std::optional<TNCredentials::CodingKeys> TNCredentials::codingKeyFromRaw(std::string_view text) {
    for (std::size_t i = 0; i < kKeyTexts.size(); ++i) {
        if (kKeyTexts[i] == text) return static_cast<CodingKeys>(i);
    }
    return std::nullopt;
}

TNCredentials::CodingKeys TNCredentials::consumerKeyKey() {
    return mainBundle().isInsideEnvironment() ? CodingKeys::TN_API_CONSUMER_KEY_INSIDE : CodingKeys::TN_API_CONSUMER_KEY;
}

TNCredentials::CodingKeys TNCredentials::consumerSecretKey() {
    return mainBundle().isInsideEnvironment() ? CodingKeys::TN_API_CONSUMER_SECRET_INSIDE
                                              : CodingKeys::TN_API_CONSUMER_SECRET;
}

std::optional<TNCredentials> TNCredentials::decode(const nlohmann::json& source, std::string* error) {
    // Fills `error` only when the caller passed one; a null pointer just gets the empty result.
    auto fail = [&](std::string reason) -> std::optional<TNCredentials> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (!source.is_object()) return fail("credential source is not an object");
    // Read both key names once, so one decode never mixes environments.
    const std::string keyName(rawValue(consumerKeyKey()));
    const std::string secretName(rawValue(consumerSecretKey()));
    TNCredentials result;
    // Key first, then secret: outside the inside environment, a source lacking both reports
    // "missing key TN_API_CONSUMER_KEY", and nothing is returned even if one value was read.
    for (auto [name, field] : {std::pair{&keyName, &result.consumerKey}, std::pair{&secretName, &result.consumerSecret}}) {
        auto it = source.find(*name);
        if (it == source.end()) return fail("missing key " + *name);
        if (!it->is_string()) return fail("value of " + *name + " is not a text");
        *field = it->get<std::string>();
    }
    return result;
}

bool TNCredentials::encode(nlohmann::json& target) const {
    // Other members already on the object are kept; only the two names of the current environment
    // are overwritten.
    if (target.is_null()) target = nlohmann::json::object();
    if (!target.is_object()) return false;
    target[std::string(rawValue(consumerKeyKey()))] = consumerKey;
    target[std::string(rawValue(consumerSecretKey()))] = consumerSecret;
    return true;
}

}  // namespace tolvane
