#pragma once
// A folder of the account's tree. Deleting a folder deletes its sub-folders
// (cascade) and keeps its galleries, which lose their parent (nullify).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/model/node_protocols.h"
#include "store/entities/uri_entity.h"

namespace tolvane {

class UploadAlbumEntity;

class Folder final : public URIEntity {
public:
    struct Attribute {
        enum : std::size_t { uri, name, webUri, rawPrivacyLevel, deletedExternally, parent };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "Folder";

    std::optional<std::string> name() const { return optionalText(Attribute::name); }
    void setName(std::optional<std::string> value) { setText(Attribute::name, std::move(value)); }
    std::optional<std::string> webUri() const { return optionalText(Attribute::webUri); }
    void setWebUri(std::optional<std::string> value) { setText(Attribute::webUri, std::move(value)); }
    std::int16_t rawPrivacyLevel() const { return int16(Attribute::rawPrivacyLevel); }
    void setRawPrivacyLevel(std::int16_t value) { setInt16(Attribute::rawPrivacyLevel, value); }
    bool deletedExternally() const { return boolean(Attribute::deletedExternally); }
    void setDeletedExternally(bool value) { setBoolean(Attribute::deletedExternally, value); }

    std::shared_ptr<Folder> parent() const { return related<Folder>(Attribute::parent); }
    void setParent(const std::shared_ptr<Folder>& folder) { setRelatedObject(Attribute::parent, folder.get()); }
    // The sub-folders and the galleries directly inside, as the context
    // sees them now (unsaved changes included).
    std::vector<std::shared_ptr<Folder>> folders() const;
    std::vector<std::shared_ptr<UploadAlbumEntity>> galleries() const;

    // The sub-folders, then the galleries, each sorted by name in plain
    // text order (case-sensitive, by Unicode scalar values of the composed
    // form; no name counts as ""). Equal names have no defined order.
    std::vector<std::shared_ptr<URIEntity>> children() const;
    // The same order for sub-folders and galleries read some other way
    // (a whole tree read at once, say).
    static std::vector<std::shared_ptr<URIEntity>> orderedChildren(
        std::vector<std::shared_ptr<Folder>> subfolders, std::vector<std::shared_ptr<UploadAlbumEntity>> galleries);

    // Copies a node's privacy (public when it has none), web address and
    // name, each only when it differs from what is stored.
    void update(const Node& node);
};

}  // namespace tolvane
