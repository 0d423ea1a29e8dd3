/*
 * A node value that keeps its ten Node fields in NodeWithFields and its URI beside them, answering
 * every Node read from these stored values.
 */
#pragma once
// A plain node value, for example an upload destination the store builds
// from its own records.

#include <optional>
#include <string>
#include <utility>

#include "api/model/node_fields.h"

namespace tolvane {

class BasicNode final : public NodeWithFields {
public:
    // Arguments are placed into NodeFields in the struct's member order. Several neighbours share
    // a type (name and nodeID, the two privacy levels), so their order must match the field list.
    BasicNode(std::optional<NodePrivacyLevel> effectivePrivacyLevel, NodeSecurityType effectiveSecurityType,
              std::optional<bool> hasChildren, std::string name, std::string nodeID, NodeType nodeType,
              std::optional<NodePrivacyLevel> privacyLevel, NodeSecurityType securityType, std::string urlName,
              std::string webUri, std::string uri)
        : NodeWithFields(NodeFields{effectivePrivacyLevel, effectiveSecurityType, hasChildren, std::move(name),
                                    std::move(nodeID), nodeType, privacyLevel, securityType, std::move(urlName),
                                    std::move(webUri)}),
          uri_(std::move(uri)) {}

    // Returns a copy of the stored URI on each call.
    std::string uri() const override { return uri_; }

private:
    std::string uri_;
};

}  // namespace tolvane
