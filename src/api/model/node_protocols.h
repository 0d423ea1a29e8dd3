#pragma once
// What every representation of a node of the account's tree answers to: the
// service's reply records, plain values built by the store, and the store's
// own objects. Other modules handle nodes only through these interfaces.

#include <memory>
#include <optional>
#include <string>

#include "api/model/node_enums.h"

namespace tolvane {

// Any object of the service, known by its URI.
class UniqueResource {
public:
    virtual ~UniqueResource() = default;
    virtual std::string uri() const = 0;
};

// A folder, album (gallery) or page.
class Node : public virtual UniqueResource {
public:
    virtual std::optional<NodePrivacyLevel> effectivePrivacyLevel() const = 0;
    virtual NodeSecurityType effectiveSecurityType() const = 0;
    virtual std::optional<bool> hasChildren() const = 0;
    virtual std::string name() const = 0;
    virtual std::string nodeID() const = 0;
    virtual NodeType nodeType() const = 0;
    virtual std::optional<NodePrivacyLevel> privacyLevel() const = 0;
    virtual NodeSecurityType securityType() const = 0;
    virtual std::string urlName() const = 0;
    virtual std::string webUri() const = 0;
};

class FolderNode : public virtual Node {
public:
    // Number of children; nothing when the service did not say.
    virtual std::optional<int> childCount() const = 0;
};

class Album : public virtual UniqueResource {
public:
    virtual std::optional<int> imageCount() const = 0;
};

// A node whose album object came with it.
class AlbumNode : public virtual Album, public virtual Node {
public:
    virtual const Album& album() const = 0;
    // Both answered by the album behind the node.
    virtual std::string albumUri() const { return album().uri(); }
    std::optional<int> imageCount() const override { return album().imageCount(); }
};

// How one step hands the node it produced to a later one.
class NodeProvider {
public:
    virtual ~NodeProvider() = default;
    virtual std::shared_ptr<const Node> node() const = 0;
};

}  // namespace tolvane
