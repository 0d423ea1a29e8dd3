/*
 * Parses the raw system-album name, and resolves a node destination from its provider each time it
 * is asked.
 */
#include "transport/upload/upload_destination.h"

namespace tolvane {

std::optional<SystemAlbumType> systemAlbumTypeFromRaw(std::string_view raw) {
    if (raw == "Bio") return SystemAlbumType::bio;
    return std::nullopt;
}

std::optional<UploadDestination> NodeUploadDestination::uploadDestination() const {
    // A null provider and a provider with no node yet both give no destination.
    if (!provider_) return std::nullopt;
    auto node = provider_->node();
    if (!node) return std::nullopt;
    return UploadDestination::node(node->uri());
}

}  // namespace tolvane
