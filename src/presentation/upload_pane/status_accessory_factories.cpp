/*
 * Builds the status bar models for a gallery and for a watched folder. Each model gets a query
 * lambda that locks the weakly held manager every time it runs and asks it for the current work
 * state. Once the manager is gone, the query answers none.
 */
#include "presentation/upload_pane/status_accessory_factories.h"

#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager.h"
#include "uploads/upload_manager.h"

namespace tolvane {

std::shared_ptr<UploadPaneAccessory> makeGalleryStatusAccessory(std::weak_ptr<UploadManager> manager,
                                                                 std::shared_ptr<UploadAlbumEntity> gallery,
                                                                 GalleryPaneActions actions) {
    // With no gallery there is nothing to query, so no bar is made.
    if (!gallery) return nullptr;
    auto query = [manager = std::move(manager), gallery]() -> std::optional<UploadWorkState> {
        auto strong = manager.lock();
        // The lambda keeps the gallery alive but never the manager.
        if (!strong) return std::nullopt;
        return strong->workStateForAlbum(*gallery);
    };
    return std::make_shared<GalleryStatusModel>(std::move(query), std::move(actions));
}

std::shared_ptr<UploadPaneAccessory> makeWatchedFolderStatusAccessory(std::weak_ptr<AutoUploadManager> manager,
                                                                      std::shared_ptr<AutoUploadFolder> folder) {
    // The folder's error is checked only here, when the bar is made; a later error leaves the bar
    // in place.
    if (!folder || folder->error()) return nullptr;
    auto query = [manager = std::move(manager), folder]() -> std::optional<AutoUploadWorkState> {
        auto strong = manager.lock();
        if (!strong) return std::nullopt;
        return strong->workState(folder);
    };
    return WatchedFolderStatusModel::make(std::move(query));
}

}  // namespace tolvane
