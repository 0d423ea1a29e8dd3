#pragma once
// A gallery of the account, also the destination of manual uploads.
// Deleting a gallery deletes its uploads (cascade).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/model/node_basic.h"
#include "api/model/node_protocols.h"
#include "store/entities/uri_entity.h"

namespace tolvane {

class Folder;
class UploadEntity;

class UploadAlbumEntity final : public URIEntity {
public:
    struct Attribute {
        enum : std::size_t {
        uri,
        name,
        nodeID,
        webUri,
        highlightImageUrl,
        rawPrivacyLevel,
        rawSecurityType,
        rawStatus,
        deletedExternally,
        parent,
    };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "UploadAlbumEntity";

    std::optional<std::string> name() const { return optionalText(Attribute::name); }
    void setName(std::optional<std::string> value) { setText(Attribute::name, std::move(value)); }
    std::string nodeID() const { return text(Attribute::nodeID); }
    void setNodeID(const std::string& value) { setText(Attribute::nodeID, value); }
    std::optional<std::string> webUri() const { return optionalText(Attribute::webUri); }
    void setWebUri(std::optional<std::string> value) { setText(Attribute::webUri, std::move(value)); }
    std::optional<std::string> highlightImageUrl() const { return optionalText(Attribute::highlightImageUrl); }
    void setHighlightImageUrl(std::optional<std::string> value) {
        setText(Attribute::highlightImageUrl, std::move(value));
    }
    std::int16_t rawPrivacyLevel() const { return int16(Attribute::rawPrivacyLevel); }
    void setRawPrivacyLevel(std::int16_t value) { setInt16(Attribute::rawPrivacyLevel, value); }
    std::int16_t rawSecurityType() const { return int16(Attribute::rawSecurityType); }
    void setRawSecurityType(std::int16_t value) { setInt16(Attribute::rawSecurityType, value); }
    std::int16_t rawStatus() const { return int16(Attribute::rawStatus); }
    void setRawStatus(std::int16_t value) { setInt16(Attribute::rawStatus, value); }
    bool deletedExternally() const { return boolean(Attribute::deletedExternally); }
    void setDeletedExternally(bool value) { setBoolean(Attribute::deletedExternally, value); }

    std::shared_ptr<Folder> parent() const;
    void setParent(const std::shared_ptr<Folder>& folder);
    // The manual uploads into this gallery (never absent: empty for a new one).
    std::vector<std::shared_ptr<UploadEntity>> uploads() const;

    // Writes the node's uri, name, highlight image address, web address,
    // node id, privacy and security type (the node's own, not the effective
    // ones). A node without a privacy level is refused: the error is logged,
    // nothing changes, and false is returned.
    bool update(const Node& node, const std::optional<std::string>& highlightImageUrl);

    // The gallery for the node: the stored one (updated), or a new one. The
    // node is checked first, so a node that update() would refuse inserts no
    // row: nothing is returned. Runs on the context's executor.
    static std::shared_ptr<UploadAlbumEntity> createOrUpdate(const Node& node,
                                                             const std::optional<std::string>& highlightImageUrl,
                                                             TNManagedObjectContext& context);
    // A new gallery for the node, for a caller that has already looked for
    // a stored one (URIEntity::fetchByURIs). Checked like createOrUpdate: a
    // refused node inserts nothing and returns nothing.
    static std::shared_ptr<UploadAlbumEntity> insertNew(const Node& node,
                                                        const std::optional<std::string>& highlightImageUrl,
                                                        TNManagedObjectContext& context);

    // The gallery as a plain node value (an upload destination); nothing when
    // the row belongs to no context. Enters the row's context itself, so it
    // may be called from any thread.
    std::optional<BasicNode> asBasicNode() const;
};

}  // namespace tolvane
