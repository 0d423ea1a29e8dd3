/*
 * Chooses the status bar by the accessory's runtime type: a gallery model gets a gallery bar, a
 * watched-folder model a watched-folder bar, and anything else, null included, gets null.
 */
#include "shell/upload_pane_bars/upload_pane_status_bar.h"

#include "shell/upload_pane_bars/gallery_status_bar.h"
#include "shell/upload_pane_bars/watched_folder_status_bar.h"

namespace tolvane::shell {

QWidget* makeUploadPaneStatusBar(const std::shared_ptr<UploadPaneAccessory>& accessory, QWidget* parent) {
    if (auto gallery = std::dynamic_pointer_cast<GalleryStatusModel>(accessory))
        return new GalleryStatusBar(std::move(gallery), parent);
    if (auto folder = std::dynamic_pointer_cast<WatchedFolderStatusModel>(accessory))
        return new WatchedFolderStatusBar(std::move(folder), parent);
    return nullptr;
}

}  // namespace tolvane::shell
