/*
 * Pulls required values out of parsed JSON objects and throws a JSONDecodingError whose kind names
 * the failure. requiredString first checks, in order, that there is an object, that the key is
 * present and that its value is not null, then checks that the value is text.
 */
#include "api/tq_json_decoding.h"

namespace tolvane::json_decoding {

const nlohmann::json& required(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object()) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "expected an object holding \"" + key + "\"");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw JSONDecodingError(JSONDecodingError::Kind::keyNotFound, "missing key \"" + key + "\"");
    }
    if (it->is_null()) {
        throw JSONDecodingError(JSONDecodingError::Kind::valueNotFound, "null value for \"" + key + "\"");
    }
    return *it;
}

std::string stringValue(const nlohmann::json& value, const std::string& what) {
    if (!value.is_string()) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "expected text for " + what);
    }
    return value.get<std::string>();
}

std::string requiredString(const nlohmann::json& object, const std::string& key) {
    return stringValue(required(object, key), "\"" + key + "\"");
}

}  // namespace tolvane::json_decoding
