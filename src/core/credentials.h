#pragma once
// A consumer key and secret read from (or written to) a JSON object whose
// key names depend on the runtime environment of the main bundle: the
// production names normally, the "_INSIDE" names when the bundle's
// "RUNTIME_ENVIRONMENT" is exactly "inside". The other environment's names
// are never used as a fallback.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

struct TNCredentials {
    std::string consumerKey;
    std::string consumerSecret;

    enum class CodingKeys { TN_API_CONSUMER_KEY, TN_API_CONSUMER_SECRET, TN_API_CONSUMER_SECRET_INSIDE, TN_API_CONSUMER_KEY_INSIDE };
    static std::string_view rawValue(CodingKeys key);
    static std::optional<CodingKeys> codingKeyFromRaw(std::string_view text);

    // The two keys for the main bundle's environment, read anew on every call.
    static CodingKeys consumerKeyKey();
    static CodingKeys consumerSecretKey();

    // Nothing, with the reason in `error`, when a key is missing or its value
    // is not a text (or the source is not an object).
    static std::optional<TNCredentials> decode(const nlohmann::json& source, std::string* error = nullptr);
    // Sets both members on `target` (made an object when it is null); false
    // when `target` is some other JSON value.
    bool encode(nlohmann::json& target) const;

    friend bool operator==(const TNCredentials&, const TNCredentials&) = default;
};

}  // namespace tolvane
