#pragma once
// The values a node record holds for the Node interface, and the reads that
// answer from them, shared by every record that keeps its values (the plain
// node value and the service's reply record) instead of each writing the
// same ten fields and getters.

#include <optional>
#include <string>
#include <utility>

#include "api/model/node_protocols.h"

namespace tolvane {

struct NodeFields {
    std::optional<NodePrivacyLevel> effectivePrivacyLevel;
    NodeSecurityType effectiveSecurityType{};
    std::optional<bool> hasChildren;
    std::string name;
    std::string nodeID;
    NodeType nodeType{};
    std::optional<NodePrivacyLevel> privacyLevel;
    NodeSecurityType securityType{};
    std::string urlName;
    std::string webUri;
};

// Answers every read of Node but uri() from its NodeFields.
class NodeWithFields : public virtual Node {
public:
    std::optional<NodePrivacyLevel> effectivePrivacyLevel() const override { return fields_.effectivePrivacyLevel; }
    NodeSecurityType effectiveSecurityType() const override { return fields_.effectiveSecurityType; }
    std::optional<bool> hasChildren() const override { return fields_.hasChildren; }
    std::string name() const override { return fields_.name; }
    std::string nodeID() const override { return fields_.nodeID; }
    NodeType nodeType() const override { return fields_.nodeType; }
    std::optional<NodePrivacyLevel> privacyLevel() const override { return fields_.privacyLevel; }
    NodeSecurityType securityType() const override { return fields_.securityType; }
    std::string urlName() const override { return fields_.urlName; }
    std::string webUri() const override { return fields_.webUri; }

protected:
    explicit NodeWithFields(NodeFields fields) : fields_(std::move(fields)) {}

private:
    NodeFields fields_;
};

}  // namespace tolvane
