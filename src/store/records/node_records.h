#pragma once
// Records of the account's nodes (folders, galleries, pages) as the service
// sends them in node reads, node creation and children pages. They answer
// the service API's node interfaces, so code written for plain nodes works
// on them, and carry the node's highlight image when the reply holds it.
//
// The constructors do not compare "Type" with their class: the makers choose
// the class by "Type" (see makeSiteNode).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/records/api_response_object.h"
#include "store/records/media_records.h"

namespace tolvane {

// Any node. Refused when a required member is missing or holds an unknown
// value: "Uri", "Name", "NodeID", "UrlName", "WebUri" (text), "Type",
// "SecurityType", "EffectiveSecurityType"; the privacy levels and
// "HasChildren" are optional.
class APIResponseNodeObject : public APIResponseObject, public virtual Node {
public:
    static std::shared_ptr<const APIResponseNodeObject> make(const nlohmann::json& json);
    APIResponseNodeObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseNodeObject"; }

    std::string uri() const override { return APIResponseObject::uri(); }
    std::optional<NodePrivacyLevel> effectivePrivacyLevel() const override;
    NodeSecurityType effectiveSecurityType() const override;
    std::optional<bool> hasChildren() const override;
    std::string name() const override;
    std::string nodeID() const override;
    NodeType nodeType() const override;
    std::optional<NodePrivacyLevel> privacyLevel() const override;
    NodeSecurityType securityType() const override;
    std::string urlName() const override;
    std::string webUri() const override;

    const std::shared_ptr<const TQAPIResponseNode>& apiResponseNode() const { return apiResponseNode_; }
    // Filled by the gallery and folder records only.
    const std::shared_ptr<const APIResponseMediaObject>& highlightMedia() const { return highlightMedia_; }

protected:
    // For the kinds of node: `node` is the object already decoded as the
    // kind's own node, which also serves as the plain node and base object.
    APIResponseNodeObject(ConstructionKey key, const nlohmann::json& json, std::shared_ptr<const TQAPIResponseNode> node);

    // The image at "Uris.HighlightImage.Image" (its URI taken from
    // "Uris.Image.Uri" when that is there); nothing when absent or unusable.
    void readHighlightMedia();

private:
    std::shared_ptr<const TQAPIResponseNode> apiResponseNode_;
    std::shared_ptr<const APIResponseMediaObject> highlightMedia_;
};

// A gallery read with its album inline ("Uris.Album.Album"); a gallery
// object without it makes no gallery record.
class APIResponseAlbumNodeObject : public APIResponseNodeObject, public AlbumNode {
public:
    static std::shared_ptr<const APIResponseAlbumNodeObject> make(const nlohmann::json& json);
    APIResponseAlbumNodeObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseAlbumNodeObject"; }

    std::string uri() const override { return APIResponseObject::uri(); }
    const Album& album() const override { return apiResponseAlbumNode_->album(); }
    const std::shared_ptr<const TQAPIResponseAlbumNode>& apiResponseAlbumNode() const { return apiResponseAlbumNode_; }

private:
    APIResponseAlbumNodeObject(ConstructionKey key, const nlohmann::json& json,
                               std::shared_ptr<const TQAPIResponseAlbumNode> albumNode);
    std::shared_ptr<const TQAPIResponseAlbumNode> apiResponseAlbumNode_;
};

class APIResponseFolderObject : public APIResponseNodeObject, public FolderNode {
public:
    static std::shared_ptr<const APIResponseFolderObject> make(const nlohmann::json& json);
    // A folder whose number of children is known from elsewhere (a children
    // page's "Pages.Total"); a node object does not carry it.
    static std::shared_ptr<const APIResponseFolderObject> make(const nlohmann::json& json, int childCount);
    APIResponseFolderObject(ConstructionKey key, const nlohmann::json& json,
                            std::optional<int> knownChildCount = std::nullopt);
    std::string_view className() const override { return "APIResponseFolderObject"; }

    std::string uri() const override { return APIResponseObject::uri(); }
    // True when child records are held; otherwise the node's "HasChildren".
    std::optional<bool> hasChildren() const override;
    // The known number of children when one was given, else the number of
    // child records held (0 without any). Never absent.
    std::optional<int> childCount() const override;

    const std::shared_ptr<const TQAPIResponseFolderNode>& apiResponseFolderNode() const { return apiResponseFolderNode_; }
    // Nothing fills these: the tree lives in the object store.
    const std::optional<std::vector<std::shared_ptr<const APIResponseNodeObject>>>& childNodes() const { return childNodes_; }
    const std::optional<std::vector<std::shared_ptr<const APIResponseFolderObject>>>& childFolders() const { return childFolders_; }
    // What a folder may be set to: every access type and privacy level.
    std::vector<NodeSecurityType> availableAccessTypes() const;
    std::vector<NodePrivacyLevel> availablePrivacyLevels() const;

private:
    APIResponseFolderObject(ConstructionKey key, const nlohmann::json& json,
                            std::shared_ptr<const TQAPIResponseFolderNode> folderNode, std::optional<int> knownChildCount);
    std::optional<std::vector<std::shared_ptr<const APIResponseNodeObject>>> childNodes_;
    std::optional<std::vector<std::shared_ptr<const APIResponseFolderObject>>> childFolders_;
    std::shared_ptr<const TQAPIResponseFolderNode> apiResponseFolderNode_;
    std::optional<int> knownChildCount_;
};

// The site-tree classes the synchronisation and node creation make. The
// parent link stays empty: callers pass the parent's URI alongside.
class TNFolder final : public APIResponseFolderObject {
public:
    static std::shared_ptr<const TNFolder> make(const nlohmann::json& json);
    TNFolder(ConstructionKey key, const nlohmann::json& json) : APIResponseFolderObject(key, json) {}
    std::string_view className() const override { return "TNFolder"; }
    std::weak_ptr<const TNFolder> parent;
};

class TNAlbum final : public APIResponseAlbumNodeObject {
public:
    static std::shared_ptr<const TNAlbum> make(const nlohmann::json& json);
    TNAlbum(ConstructionKey key, const nlohmann::json& json) : APIResponseAlbumNodeObject(key, json) {}
    std::string_view className() const override { return "TNAlbum"; }
    std::weak_ptr<const TNFolder> parent;
};

// A child of a children page by its "Type": "Folder" gives a TNFolder,
// "Album" a TNAlbum; any other type, or an object that makes no record,
// gives nothing. `typeText` receives the "Type" text when it is text.
std::shared_ptr<const APIResponseNodeObject> makeSiteNode(const nlohmann::json& json,
                                                          std::optional<std::string>* typeText = nullptr);

}  // namespace tolvane
