#pragma once
// A plain node value, for example an upload destination the store builds
// from its own records.

#include <optional>
#include <string>
#include <utility>

#include "api/model/node_protocols.h"

namespace tolvane {

class BasicNode final : public Node {
public:
    BasicNode(std::optional<NodePrivacyLevel> effectivePrivacyLevel, NodeSecurityType effectiveSecurityType,
              std::optional<bool> hasChildren, std::string name, std::string nodeID, NodeType nodeType,
              std::optional<NodePrivacyLevel> privacyLevel, NodeSecurityType securityType, std::string urlName,
              std::string webUri, std::string uri)
        : effectivePrivacyLevel_(effectivePrivacyLevel),
          effectiveSecurityType_(effectiveSecurityType),
          hasChildren_(hasChildren),
          name_(std::move(name)),
          nodeID_(std::move(nodeID)),
          nodeType_(nodeType),
          privacyLevel_(privacyLevel),
          securityType_(securityType),
          urlName_(std::move(urlName)),
          webUri_(std::move(webUri)),
          uri_(std::move(uri)) {}

    std::optional<NodePrivacyLevel> effectivePrivacyLevel() const override { return effectivePrivacyLevel_; }
    NodeSecurityType effectiveSecurityType() const override { return effectiveSecurityType_; }
    std::optional<bool> hasChildren() const override { return hasChildren_; }
    std::string name() const override { return name_; }
    std::string nodeID() const override { return nodeID_; }
    NodeType nodeType() const override { return nodeType_; }
    std::optional<NodePrivacyLevel> privacyLevel() const override { return privacyLevel_; }
    NodeSecurityType securityType() const override { return securityType_; }
    std::string urlName() const override { return urlName_; }
    std::string webUri() const override { return webUri_; }
    std::string uri() const override { return uri_; }

private:
    std::optional<NodePrivacyLevel> effectivePrivacyLevel_;
    NodeSecurityType effectiveSecurityType_;
    std::optional<bool> hasChildren_;
    std::string name_;
    std::string nodeID_;
    NodeType nodeType_;
    std::optional<NodePrivacyLevel> privacyLevel_;
    NodeSecurityType securityType_;
    std::string urlName_;
    std::string webUri_;
    std::string uri_;
};

}  // namespace tolvane
