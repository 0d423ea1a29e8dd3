#include "api/tq_api_response_object.h"

#include <cmath>

#include "api/tq_json_decoding.h"
#include "core/logging/log_excerpt.h"
#include "platform/checked_numbers.h"

namespace tolvane {

namespace {

using json_decoding::required;
using json_decoding::requiredString;

// An optional field: absent when missing or when it does not decode.
template <typename T>
std::optional<T> optionalValue(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Whole numbers that an int holds; 12.0 counts, 12.5, 5e9 and 1e300 do not.
std::optional<int> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return wholeNumberFromJSON<int>(*it);
}

const nlohmann::json& requiredObject(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json& value = required(object, key);
    if (!value.is_object()) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, "expected an object at \"" + key + "\"");
    }
    return value;
}

const nlohmann::json& inlineAlbum(const nlohmann::json& node) {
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

TQAPIResponseObject::TQAPIResponseObject(const nlohmann::json& object) : uri_(requiredString(object, "Uri")) {}

void TQAPIResponseObject::logDictionaryFailure(const nlohmann::json& jsonDictionary) {
    TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Dictionary: {}", jsonLogExcerpt(jsonDictionary));
}

void TQAPIResponseObject::logDataFailure(std::string_view jsonData) {
    if (isValidUTF8(jsonData)) {
        TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Data: {}", logExcerpt(jsonData));
    } else {
        TNLogger::shared().error(DefaultLogs::global, "Failed to decode JSON Data ({} bytes)", jsonData.size());
    }
}

TQAPIResponseNode::TQAPIResponseNode(const nlohmann::json& object)
    : TQAPIResponseObject(object),
      effectivePrivacyLevel_(optionalValue<NodePrivacyLevel>(object, "EffectivePrivacy")),
      effectiveSecurityType_(required(object, "EffectiveSecurityType").get<NodeSecurityType>()),
      hasChildren_(optionalBool(object, "HasChildren")),
      name_(requiredString(object, "Name")),
      nodeID_(requiredString(object, "NodeID")),
      nodeType_(required(object, "Type").get<NodeType>()),
      privacyLevel_(optionalValue<NodePrivacyLevel>(object, "Privacy")),
      securityType_(required(object, "SecurityType").get<NodeSecurityType>()),
      urlName_(requiredString(object, "UrlName")),
      webUri_(requiredString(object, "WebUri")) {}

TQAPIResponseAlbum::TQAPIResponseAlbum(const nlohmann::json& object)
    : TQAPIResponseObject(object), imageCount_(optionalInteger(object, "ImageCount")) {}

TQAPIResponseAlbumNode::TQAPIResponseAlbumNode(const nlohmann::json& object)
    : TQAPIResponseNode(object), album_(std::make_shared<TQAPIResponseAlbum>(inlineAlbum(object))) {}

}  // namespace tolvane
