/*
 * Decodes reply JSON into the typed records. Required fields go through the json_decoding helpers,
 * whose errors leave the constructor so that decode() logs the failure and returns null. Optional
 * fields use the local helpers here, which turn bad values into nothing. An album node builds its
 * album from the inline expansion, so a node without that expansion fails as a whole.
 */
#include "api/tq_api_response_object.h"

#include <cmath>

#include "api/tq_json_decoding.h"

namespace tolvane {

namespace {

using json_decoding::required;
using json_decoding::requiredString;

// An optional field: absent when missing or when it does not decode.
template <typename T>
std::optional<T> optionalValue(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // Null counts as missing; a value that get() rejects with a std::exception, such as an unknown
    // enumeration text, also gives nothing.
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // Only real JSON booleans count; 1 or "true" gives nothing.
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Whole numbers only; 12.0 counts, 12.5 does not.
std::optional<int> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // 12.0 becomes 12, while 12.5 falls through to nothing.
        if (std::trunc(value) == value) return static_cast<int>(value);
    }
    return std::nullopt;
}

const nlohmann::json& requiredObject(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json& value = required(object, key);
    if (!value.is_object()) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "expected an object at \"" + key + "\"");
    }
    return value;
}

const nlohmann::json& inlineAlbum(const nlohmann::json& node) {
    // Each step must be an object, e.g. {"Uris":{"Album":{"Album":{...}}}}; a missing step throws
    // typeMismatch or the error of required().
    const nlohmann::json& expansions = requiredObject(node, "Uris");
    const nlohmann::json& albumExpansion = requiredObject(expansions, "Album");
    return requiredObject(albumExpansion, "Album");
}

// The JSON writer's strict mode refuses text that is not UTF-8.
bool isValidUTF8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

// Every record needs "Uri"; its absence fails the whole record.
TQAPIResponseObject::TQAPIResponseObject(const nlohmann::json& object) : uri_(requiredString(object, "Uri")) {}

void TQAPIResponseObject::logDictionaryFailure(const nlohmann::json& jsonDictionary) {
    // With replace, invalid UTF-8 inside strings is printed as replacement characters, so logging
    // a failure cannot itself throw.
    TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Dictionary: {}",
                             jsonDictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TQAPIResponseObject::logDataFailure(std::string_view jsonData) {
    // Raw data goes into the log only when it is valid UTF-8; otherwise just the message is
    // logged.
    if (isValidUTF8(jsonData)) {
        TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Data: {}", jsonData);
    } else {
        TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Data");
    }
}

TQAPIResponseNode::TQAPIResponseNode(const nlohmann::json& object)
    : TQAPIResponseObject(object),
      NodeWithFields(NodeFields{optionalValue<NodePrivacyLevel>(object, "EffectivePrivacy"),
                                required(object, "EffectiveSecurityType").get<NodeSecurityType>(),
                                optionalBool(object, "HasChildren"),
                                requiredString(object, "Name"),
                                requiredString(object, "NodeID"),
                                required(object, "Type").get<NodeType>(),
                                optionalValue<NodePrivacyLevel>(object, "Privacy"),
                                required(object, "SecurityType").get<NodeSecurityType>(),
                                requiredString(object, "UrlName"),
                                requiredString(object, "WebUri")}) {}

TQAPIResponseAlbum::TQAPIResponseAlbum(const nlohmann::json& object)
    : TQAPIResponseObject(object), imageCount_(optionalInteger(object, "ImageCount")) {}

TQAPIResponseAlbumNode::TQAPIResponseAlbumNode(const nlohmann::json& object)
    : TQAPIResponseNode(object), album_(std::make_shared<TQAPIResponseAlbum>(inlineAlbum(object))) {}

}  // namespace tolvane
