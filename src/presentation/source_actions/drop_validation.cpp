/*
 * Decides, row kind by row kind, whether a drag is taken and where it lands, then turns an
 * accepted drop into an action. planDrop runs validateDrop again with index -1 on the items read
 * at drop time and uses the retargeted row to choose between adding watched folders, a folder
 * import and a gallery upload.
 */
#include "presentation/source_actions/drop_validation.h"

#include <algorithm>

namespace tolvane {

namespace {

// An empty drag is not only folders, so folder rows refuse it.
bool onlyFolders(const DraggedItems& items) { return !items.folders.empty() && items.files.empty(); }

bool anyAcceptedFile(const DraggedItems& items, const AcceptedFileTest& isAcceptedFile) {
    // Without a test no file counts as accepted, so every gallery refuses the drag.
    if (!isAcceptedFile) return false;
    return std::any_of(items.files.begin(), items.files.end(), isAcceptedFile);
}

}  // namespace

DropDecision validateDrop(const std::optional<SourceItem>& proposed, int proposedChildIndex,
                          const DraggedItems& items, const AcceptedFileTest& isAcceptedFile) {
    DropDecision refused{false, proposed, proposedChildIndex};
    if (!proposed) return refused;
    if (const auto* section = std::get_if<TopLevelItem>(&*proposed)) {
        if (!onlyFolders(items)) return refused;
        // The section itself becomes the target at index 0, whatever index was proposed.
        return {true, SourceItem{*section}, 0};
    }
    if (std::holds_alternative<FolderItem>(*proposed)) {
        if (!onlyFolders(items)) return refused;
        return {true, proposed, -1};
    }
    if (std::holds_alternative<GalleryItem>(*proposed)) {
        if (!items.folders.empty() || !anyAcceptedFile(items, isAcceptedFile)) return refused;
        return {true, proposed, proposedChildIndex};
    }
    if (std::holds_alternative<WatchedFolderItem>(*proposed)) {
        if (!onlyFolders(items)) return refused;
        // Retargeted to the autoUpload section at index 0, which planDrop then turns into adding
        // watched folders.
        return {true, SourceItem{TopLevelItem::autoUpload}, 0};
    }
    return refused;
}

DropAction planDrop(const std::optional<SourceItem>& target, const DraggedItems& items,
                    const AcceptedFileTest& isAcceptedFile, const std::optional<ObjectID>& rootFolder) {
    const DropDecision decision = validateDrop(target, -1, items, isAcceptedFile);
    if (!decision.accepted || !decision.target) return {};
    const SourceItem& where = *decision.target;
    const std::vector<std::filesystem::path> folders(items.folders.begin(), items.folders.end());
    if (const auto* section = std::get_if<TopLevelItem>(&where)) {
        if (*section == TopLevelItem::autoUpload) return {DropAction::Kind::addWatchedFolders, folders, std::nullopt};
        // The site section imports into the root folder; with none, the default action is refuse.
        if (!rootFolder) return {};
        return {DropAction::Kind::importFolders, folders, rootFolder};
    }
    if (const auto* folder = std::get_if<FolderItem>(&where)) {
        return {DropAction::Kind::importFolders, folders, folder->folder};
    }
    if (const auto* gallery = std::get_if<GalleryItem>(&where)) {
        // Every file goes on: the upload workflow leaves out the kinds the
        // account does not take.
        return {DropAction::Kind::uploadToGallery, {items.files.begin(), items.files.end()}, gallery->gallery};
    }
    return {};
}

}  // namespace tolvane
