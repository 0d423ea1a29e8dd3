/*
 * Stores service galleries as UploadAlbumEntity rows and turns them back into plain node values.
 * Every write path first runs the privacy check, which logs and refuses a node without a privacy
 * level. The factories run that check before they touch the context, so a refused node never
 * leaves a half-filled row behind. The conversion back to a node reads the stored raw codes inside
 * the row's own context.
 */
#include "store/entities/upload_album_entity.h"

#include "core/logging/tn_logger.h"
#include "store/entities/folder.h"
#include "store/entities/upload_entity.h"

namespace tolvane {

namespace {
// True, after logging the error, when the node has no privacy level; false with no log otherwise.
bool refusesUpdate(const Node& node) {
    if (node.privacyLevel()) return false;
    TNLogger::shared().error(
        DefaultLogs::global,
        "Can't update UploadAlbumEntity without privacy value on the album. Does the album belong to the user?");
    return true;
}
}  // namespace

std::shared_ptr<Folder> UploadAlbumEntity::parent() const { return related<Folder>(Attribute::parent); }

void UploadAlbumEntity::setParent(const std::shared_ptr<Folder>& folder) {
    setRelatedObject(Attribute::parent, folder.get());
}

std::vector<std::shared_ptr<UploadEntity>> UploadAlbumEntity::uploads() const {
    return inverse<UploadEntity>(UploadEntity::Attribute::album);
}

bool UploadAlbumEntity::update(const Node& node, const std::optional<std::string>& highlightImageUrl) {
    if (refusesUpdate(node)) return false;
    setUri(node.uri());
    setName(node.name());
    setHighlightImageUrl(highlightImageUrl);
    setWebUri(node.webUri());
    setNodeID(node.nodeID());
    // The dereference relies on the check above, which has already returned false when the privacy
    // level is absent.
    setRawPrivacyLevel(static_cast<std::int16_t>(*node.privacyLevel()));
    setRawSecurityType(static_cast<std::int16_t>(node.securityType()));
    return true;
}

std::shared_ptr<UploadAlbumEntity> UploadAlbumEntity::createOrUpdate(
    const Node& node, const std::optional<std::string>& highlightImageUrl, TNManagedObjectContext& context) {
    if (refusesUpdate(node)) return nullptr;
    // With create set to true, a failed read is treated as "no row" and produces a new one, so
    // nothing is returned only if the context gives nothing back.
    auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(node.uri(), true, context);
    if (!gallery) return nullptr;
    // The result can be ignored because the node already passed the same check at the top.
    gallery->update(node, highlightImageUrl);
    return gallery;
}

std::shared_ptr<UploadAlbumEntity> UploadAlbumEntity::insertNew(const Node& node,
                                                                const std::optional<std::string>& highlightImageUrl,
                                                                TNManagedObjectContext& context) {
    if (refusesUpdate(node)) return nullptr;
    auto gallery = context.insertNew<UploadAlbumEntity>();
    gallery->update(node, highlightImageUrl);
    return gallery;
}

std::optional<BasicNode> UploadAlbumEntity::asBasicNode() const {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    return context->performAndWait([this]() -> std::optional<BasicNode> {
        std::optional<NodePrivacyLevel> privacy;
        const auto rawPrivacy = rawPrivacyLevel();
        // Only raw codes 0 to 2 map to a privacy level; any other stored value, such as 5, leaves
        // privacy empty.
        if (rawPrivacy >= 0 && rawPrivacy <= 2) privacy = static_cast<NodePrivacyLevel>(rawPrivacy);
        NodeSecurityType security = NodeSecurityType::none;
        // Code 1 maps to password and 2 to grant; every other code stays none.
        if (rawSecurityType() == 1) security = NodeSecurityType::password;
        if (rawSecurityType() == 2) security = NodeSecurityType::grant;
        // The same stored privacy and security values are passed in both places the constructor
        // takes them; a missing name or web address becomes the empty string.
        return BasicNode(privacy, security, false, name().value_or(""), nodeID(), NodeType::album, privacy, security,
                         "", webUri().value_or(""), uri());
    });
}

}  // namespace tolvane
