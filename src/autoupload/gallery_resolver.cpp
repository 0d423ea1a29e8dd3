/*
 * Caches, for each gallery path, either the known node or the creation still under way, keyed by
 * the root node URI and the path components. resolve hands out the cached entry or asks make for a
 * new creation. creationEnded marks a creation's end as handled. forget drops the entries whose
 * known node has a given URI.
 */
#include "autoupload/gallery_resolver.h"

#include "api/nodes/create_node_operation.h"

namespace tolvane {
namespace {

// Wraps a node that has already been produced, so that a known gallery serves the same provider
// interface as a creation.
class KnownGallery final : public NodeProvider {
public:
    explicit KnownGallery(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node() const override { return node_; }

private:
    std::shared_ptr<const Node> node_;
};

}  // namespace

std::string GalleryResolver::keyOf(const std::string& rootNodeUri, const std::vector<std::string>& path) {
    // A NUL cannot appear in a URI or a folder name, so keys never collide.
    std::string key = rootNodeUri;
    for (const auto& component : path) {
        // Root "r" with path {"a", "b"} gives the key "r\0a\0b".
        key += '\0';
        key += component;
    }
    return key;
}

GalleryResolver::Resolution GalleryResolver::resolve(const std::string& key, const MakeCreation& make) {
    // operator[] adds an empty entry on the first lookup, and that entry falls through to make.
    Entry& entry = entries_[key];
    if (!entry.known && entry.creation) {
        const auto result = entry.creation->result();
        // A successful creation becomes the known gallery, and the creation itself is let go.
        if (result && result->isSuccess() && result->value()) {
            entry.known = std::make_shared<KnownGallery>(result->value());
            entry.creation.reset();
        } else if (!entry.creation->isCancelled() && !entry.creationEnded) {
            // Still running, or failed before its end reached the main
            // queue: shared, so a refused sign-in is not sent again by the
            // files queued meanwhile.
            return {entry.creation, entry.creation, false};
        } else {
            entry.creation.reset();  // failed or cancelled: try again
        }
    }
    if (entry.known) return {entry.known, nullptr, false};
    entry.creation = make();
    // The end of a new creation has not been handled yet.
    entry.creationEnded = false;
    return {entry.creation, entry.creation, true};
}

void GalleryResolver::creationEnded(const CreateNodeOperation& creation) {
    for (auto& [key, entry] : entries_) {
        if (entry.creation.get() == &creation) entry.creationEnded = true;
    }
}

void GalleryResolver::forget(const std::string& nodeUri) {
    std::erase_if(entries_, [&](const auto& item) {
        // Only known galleries are matched, so an entry whose creation is still pending is kept.
        const auto node = item.second.known ? item.second.known->node() : nullptr;
        return node && node->uri() == nodeUri;
    });
}

std::size_t GalleryResolver::knownGalleryCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : entries_) count += entry.known ? 1 : 0;
    return count;
}

bool saysGalleryIsGone(const DuplicateCheckFailure& failure) {
    const auto* error = std::get_if<TQAPI::DuplicateCheckError>(&failure);
    return error && *error == TQAPI::DuplicateCheckError::invalidSearchScope;
}

bool saysGalleryIsGone(const UploadFailure& failure) {
    const auto error = failure.apiError();
    // An ambiguous upload target or the album count limit both count as the gallery no longer
    // taking files.
    return error == UploadAPIError::uploadTargetAmbiguous || error == UploadAPIError::maxAlbumCount;
}

}  // namespace tolvane
