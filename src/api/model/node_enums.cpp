/*
 * Converts node kinds, privacy levels and security types to and from the service's texts, and
 * provides the from_json hooks nlohmann uses to decode them. Each reverse lookup scans a fixed
 * list of all cases with the shared matchRawValue.
 */
#include "api/model/node_enums.h"

#include <nlohmann/json.hpp>

#include "api/tq_json_decoding.h"

namespace tolvane {

namespace {

// The rawValue overload is chosen by Enum; the first case whose text is exactly equal wins, so
// "folder" does not match "Folder".
template <typename Enum, std::size_t N>
std::optional<Enum> matchRawValue(std::string_view text, const std::array<Enum, N>& cases) {
    for (Enum value : cases) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

// Kept here, while the privacy-level and security-type lists live in the header.
constexpr std::array<NodeType, 3> allNodeTypes{NodeType::folder, NodeType::album, NodeType::page};

}  // namespace

std::string_view rawValue(NodeType type) {
    switch (type) {
        case NodeType::folder: return "Folder";
        case NodeType::album: return "Album";
        case NodeType::page: return "Page";
    }
    return "";
}

std::string_view rawValue(NodePrivacyLevel level) {
    switch (level) {
        case NodePrivacyLevel::public_: return "Public";
        case NodePrivacyLevel::unlisted: return "Unlisted";
        case NodePrivacyLevel::private_: return "Private";
    }
    return "";
}

std::string_view rawValue(NodeSecurityType type) {
    switch (type) {
        case NodeSecurityType::none: return "None";
        case NodeSecurityType::password: return "Password";
        // The service's text for grant is "GrantAccess", not "Grant".
        case NodeSecurityType::grant: return "GrantAccess";
    }
    return "";
}

std::optional<NodeType> nodeTypeFromRawValue(std::string_view text) { return matchRawValue(text, allNodeTypes); }
std::optional<NodePrivacyLevel> nodePrivacyLevelFromRawValue(std::string_view text) {
    return matchRawValue(text, allNodePrivacyLevels);
}
std::optional<NodeSecurityType> nodeSecurityTypeFromRawValue(std::string_view text) {
    return matchRawValue(text, allNodeSecurityTypes);
}

void from_json(const nlohmann::json& json, NodeType& type) {
    // An unknown kind throws JSONDecodingError marked dataCorrupted, unlike the other two enums,
    // which throw their own exception types.
    const std::string text = json_decoding::stringValue(json, "a node kind");
    const auto decoded = nodeTypeFromRawValue(text);
    if (!decoded) {
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, "unknown node kind \"" + text + "\"");
    }
    type = *decoded;
}

void from_json(const nlohmann::json& json, NodePrivacyLevel& level) {
    const std::string text = json_decoding::stringValue(json, "a privacy level");
    const auto decoded = nodePrivacyLevelFromRawValue(text);
    // Carries the text, so "Secret" gives the message unknown privacy level "Secret".
    if (!decoded) throw NodePrivacyLevelUnknownValue(text);
    level = *decoded;
}

void from_json(const nlohmann::json& json, NodeSecurityType& type) {
    const std::string text = json_decoding::stringValue(json, "a security type");
    const auto decoded = nodeSecurityTypeFromRawValue(text);
    if (!decoded) throw NodeSecurityTypeUnknownValue(text);
    type = *decoded;
}

}  // namespace tolvane
