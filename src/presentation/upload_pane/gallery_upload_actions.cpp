/*
 * Fills GalleryPaneActions with closures that hold the gallery strongly and the upload manager
 * weakly, locking the manager only when an action runs. The clear actions pick the gallery's rows
 * by normalized status code through rowsWith, and skip the manager call when no row matches.
 * addFiles and sectionCounts are left empty.
 */
#include "presentation/upload_pane/gallery_upload_actions.h"

#include <algorithm>

#include "store/entities/upload_album_entity.h"
#include "uploads/upload_manager.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

// The gallery's rows whose status, read as the manager reads it (an
// unknown code as queued), is one of `codes`.
std::vector<std::shared_ptr<UploadEntity>> rowsWith(const UploadAlbumEntity& gallery,
                                                    std::initializer_list<std::int16_t> codes) {
    std::vector<std::shared_ptr<UploadEntity>> rows;
    for (auto& row : gallery.uploads()) {
        const std::int16_t code = normalizedCode(row->rawStatus());
        // The match is against the normalized code, so a row stored with a code the manager does
        // not know is treated like a queued row.
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) rows.push_back(row);
    }
    return rows;
}

}  // namespace

GalleryPaneActions galleryUploadActions(std::weak_ptr<UploadManager> manager,
                                        std::shared_ptr<UploadAlbumEntity> gallery) {
    GalleryPaneActions actions;
    // With no gallery, every action stays empty, so every button and entry does nothing.
    if (!gallery) return actions;
    actions.retryFailed = [manager, gallery] {
        if (auto strong = manager.lock()) strong->retryAllFailed({gallery});
    };
    actions.resolveDuplicates = [manager, gallery](UploadEntity::DuplicateUploadStrategy strategy) {
        if (auto strong = manager.lock()) strong->resolveAllDuplicates({gallery}, strategy);
    };
    actions.clearDuplicates = [manager, gallery] {
        auto strong = manager.lock();
        if (!strong) return;
        // The rows are collected when the action runs, not when the actions are built, so rows
        // added later are included.
        auto rows = rowsWith(*gallery, {UploadCode::duplicate});
        if (!rows.empty()) strong->clearUploads(rows, ScreenName::accessoryBar);
    };
    actions.clearCompleted = [manager, gallery] {
        auto strong = manager.lock();
        if (!strong) return;
        auto rows = rowsWith(*gallery, {UploadCode::success, UploadCode::error, UploadCode::canceled});
        if (!rows.empty()) strong->clearUploads(rows, ScreenName::accessoryBar);
    };
    // These hold only the gallery, so the links keep working after the manager is gone.
    actions.webUri = [gallery] { return gallery->webUri(); };
    actions.nodeID = [gallery] { return gallery->nodeID(); };
    return actions;
}

}  // namespace tolvane
