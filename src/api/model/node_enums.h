#pragma once
// The kind, privacy and access settings of a node of the account's tree, each
// with the exact text the service uses in its JSON (matched case-sensitively).

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

enum class NodeType { folder, album, page };
// "public" and "private" are C++ keywords, hence the trailing underscore.
enum class NodePrivacyLevel { public_, unlisted, private_ };
enum class NodeSecurityType { none, password, grant };

inline constexpr std::array<NodePrivacyLevel, 3> allNodePrivacyLevels{
    NodePrivacyLevel::public_, NodePrivacyLevel::unlisted, NodePrivacyLevel::private_};
inline constexpr std::array<NodeSecurityType, 3> allNodeSecurityTypes{
    NodeSecurityType::none, NodeSecurityType::password, NodeSecurityType::grant};

std::string_view rawValue(NodeType type);
std::string_view rawValue(NodePrivacyLevel level);
std::string_view rawValue(NodeSecurityType type);

// Exact matches of the raw texts; nothing for any other text.
std::optional<NodeType> nodeTypeFromRawValue(std::string_view text);
std::optional<NodePrivacyLevel> nodePrivacyLevelFromRawValue(std::string_view text);
std::optional<NodeSecurityType> nodeSecurityTypeFromRawValue(std::string_view text);

// The textual description of a privacy level or security type is its raw text.
inline std::string_view description(NodePrivacyLevel level) { return rawValue(level); }
inline std::string_view description(NodeSecurityType type) { return rawValue(type); }

// Thrown when a privacy level or security type in JSON is text that names
// no case. (An unknown node kind fails as corrupted data instead, and a value
// that is not text as a type mismatch: see JSONDecodingError.)
class NodePrivacyLevelUnknownValue : public std::runtime_error {
public:
    explicit NodePrivacyLevelUnknownValue(const std::string& text)
        : std::runtime_error("unknown privacy level \"" + text + "\"") {}
};
class NodeSecurityTypeUnknownValue : public std::runtime_error {
public:
    explicit NodeSecurityTypeUnknownValue(const std::string& text)
        : std::runtime_error("unknown security type \"" + text + "\"") {}
};

// JSON decoding (nlohmann's from_json), throwing as described above.
void from_json(const nlohmann::json& json, NodeType& type);
void from_json(const nlohmann::json& json, NodePrivacyLevel& level);
void from_json(const nlohmann::json& json, NodeSecurityType& type);

}  // namespace tolvane
