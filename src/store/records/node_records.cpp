/*
 * Builds the node records from a node object in the service's JSON. Each public constructor first
 * decodes the JSON as its own kind of node through decodedOrRefused. It then hands that decoded
 * node to a protected constructor, which passes it up as the plain node and base object and keeps
 * its own typed pointer. The plain-node accessors forward to that decoded node, and the gallery
 * and folder constructors read the highlight image from the JSON once their bases exist.
 * makeSiteNode picks the class from the "Type" member.
 */
#include "store/records/node_records.h"

namespace tolvane {

std::shared_ptr<const APIResponseNodeObject> APIResponseNodeObject::make(const nlohmann::json& json) {
    return build<APIResponseNodeObject>(json);
}

// The node decode comes first and refuses the record on its own, before the
// base part (keeping the object, its "Uri") runs.
APIResponseNodeObject::APIResponseNodeObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseNodeObject(key, json, decodedOrRefused<TQAPIResponseNode>(json)) {}

// The base initialiser runs before the member, so `node` is copied into the base first and only
// then moved into apiResponseNode_; swapping that order would hand the base an emptied pointer.
APIResponseNodeObject::APIResponseNodeObject(ConstructionKey key, const nlohmann::json& json,
                                             std::shared_ptr<const TQAPIResponseNode> node)
    : APIResponseObject(key, json, node), apiResponseNode_(std::move(node)) {}

// Each accessor reads the decoded node, not the JSON, so the values are those the decode accepted.
std::optional<NodePrivacyLevel> APIResponseNodeObject::effectivePrivacyLevel() const {
    return apiResponseNode_->effectivePrivacyLevel();
}
NodeSecurityType APIResponseNodeObject::effectiveSecurityType() const { return apiResponseNode_->effectiveSecurityType(); }
std::optional<bool> APIResponseNodeObject::hasChildren() const { return apiResponseNode_->hasChildren(); }
std::string APIResponseNodeObject::name() const { return apiResponseNode_->name(); }
std::string APIResponseNodeObject::nodeID() const { return apiResponseNode_->nodeID(); }
NodeType APIResponseNodeObject::nodeType() const { return apiResponseNode_->nodeType(); }
std::optional<NodePrivacyLevel> APIResponseNodeObject::privacyLevel() const { return apiResponseNode_->privacyLevel(); }
NodeSecurityType APIResponseNodeObject::securityType() const { return apiResponseNode_->securityType(); }
std::string APIResponseNodeObject::urlName() const { return apiResponseNode_->urlName(); }
std::string APIResponseNodeObject::webUri() const { return apiResponseNode_->webUri(); }

// When "Uris.Image.Uri" is text, the record is made from a copy of the image object whose
// top-level "Uri" is set to that text; e.g. an image holding
// {"Uris":{"Image":{"Uri":"/api/v2/image/k"}}} yields a copy with "Uri":"/api/v2/image/k". The
// node's own JSON stays untouched. A missing or non-object image leaves highlightMedia_ unchanged.
void APIResponseNodeObject::readHighlightMedia() {
    const auto* image = valueAtKeyPath(json(), "Uris.HighlightImage.Image");
    if (!image || !image->is_object()) return;
    const auto* imageUri = valueAtKeyPath(*image, "Uris.Image.Uri");
    if (imageUri && imageUri->is_string()) {
        nlohmann::json copy = *image;
        copy["Uri"] = *imageUri;
        highlightMedia_ = makeMediaRecord(copy);
    } else {
        highlightMedia_ = makeMediaRecord(*image);
    }
}

std::shared_ptr<const APIResponseAlbumNodeObject> APIResponseAlbumNodeObject::make(const nlohmann::json& json) {
    return build<APIResponseAlbumNodeObject>(json);
}

APIResponseAlbumNodeObject::APIResponseAlbumNodeObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseAlbumNodeObject(key, json, decodedOrRefused<TQAPIResponseAlbumNode>(json)) {}

APIResponseAlbumNodeObject::APIResponseAlbumNodeObject(ConstructionKey key, const nlohmann::json& json,
                                                       std::shared_ptr<const TQAPIResponseAlbumNode> albumNode)
    : APIResponseNodeObject(key, json, albumNode), apiResponseAlbumNode_(std::move(albumNode)) {
    // This runs in the derived body because it needs json() and highlightMedia_ from the node
    // base, which is fully built only at this point.
    readHighlightMedia();
}

std::shared_ptr<const APIResponseFolderObject> APIResponseFolderObject::make(const nlohmann::json& json) {
    return build<APIResponseFolderObject>(json);
}

std::shared_ptr<const APIResponseFolderObject> APIResponseFolderObject::make(const nlohmann::json& json,
                                                                             int childCount) {
    // Wrapping the count in an optional selects the constructor's knownChildCount parameter; the
    // one-argument maker leaves it at its default nullopt.
    return build<APIResponseFolderObject>(json, std::optional<int>(childCount));
}

APIResponseFolderObject::APIResponseFolderObject(ConstructionKey key, const nlohmann::json& json,
                                                 std::optional<int> knownChildCount)
    : APIResponseFolderObject(key, json, decodedOrRefused<TQAPIResponseFolderNode>(json), knownChildCount) {}

APIResponseFolderObject::APIResponseFolderObject(ConstructionKey key, const nlohmann::json& json,
                                                 std::shared_ptr<const TQAPIResponseFolderNode> folderNode,
                                                 std::optional<int> knownChildCount)
    : APIResponseNodeObject(key, json, folderNode),
      apiResponseFolderNode_(std::move(folderNode)),
      knownChildCount_(knownChildCount) {
    readHighlightMedia();
}

// Held child records override the node's "HasChildren" only when there is at least one. An absent
// or empty list defers to the decoded value, which may itself be absent.
std::optional<bool> APIResponseFolderObject::hasChildren() const {
    if (childNodes_ && !childNodes_->empty()) return true;
    return APIResponseNodeObject::hasChildren();
}

// A given count wins even over held records. For example, a known count of 12 with 3 records gives
// 12, no known count with 3 records gives 3, and no known count with no list gives 0.
std::optional<int> APIResponseFolderObject::childCount() const {
    if (knownChildCount_) return knownChildCount_;
    return childNodes_ ? static_cast<int>(childNodes_->size()) : 0;
}

// Returns the whole fixed list on each call, without regard to this folder's current settings.
std::vector<NodeSecurityType> APIResponseFolderObject::availableAccessTypes() const {
    return {allNodeSecurityTypes.begin(), allNodeSecurityTypes.end()};
}

std::vector<NodePrivacyLevel> APIResponseFolderObject::availablePrivacyLevels() const {
    return {allNodePrivacyLevels.begin(), allNodePrivacyLevels.end()};
}

std::shared_ptr<const TNFolder> TNFolder::make(const nlohmann::json& json) { return build<TNFolder>(json); }
std::shared_ptr<const TNAlbum> TNAlbum::make(const nlohmann::json& json) { return build<TNAlbum>(json); }

std::shared_ptr<const APIResponseNodeObject> makeSiteNode(const nlohmann::json& json,
                                                          std::optional<std::string>* typeText) {
    // The contains check guards the lookup on a const object. A non-object, or one without "Type",
    // gives nullopt, which equals neither name and so yields nullptr.
    const auto type = json.is_object() && json.contains("Type") ? jsonText(json["Type"]) : std::nullopt;
    // Set before the match, so the caller learns the type text even when it yields no record.
    if (typeText) *typeText = type;
    if (type == "Folder") return TNFolder::make(json);
    if (type == "Album") return TNAlbum::make(json);
    return nullptr;
}

}  // namespace tolvane
