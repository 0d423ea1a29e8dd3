// The window's upload pane: a source per chosen gallery or watched folder,
// made by the factories the window is given, with one thumbnail provider
// for every pane it shows. Files dropped on a gallery's pane go to that
// gallery through the upload roads, as drops on its row do.

#include "presentation/source_actions/upload_roads.h"
#include "core/logging/log_system.h"
#include "shell/main_window.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/upload_pane.h"

namespace tolvane::shell {

void MainWindow::setUploadPaneFactories(UploadPaneFactories factories) {
    paneFactories_ = std::move(factories);
    uploadPane_->setAccessoryFactory(paneFactories_.accessory);
    uploadPane_->setMenuFactory(paneFactories_.tileMenu);
}

void MainWindow::clearUploadPane() {
    uploadPane_->setAcceptsFileDrops(false);
    uploadPane_->setFilesDropped({});
    if (uploadPane_->dataSource()) uploadPane_->setDataSource(nullptr);
}

bool MainWindow::showInUploadPane(const SourceItem& item) {
    if (!thumbnails_) thumbnails_ = std::make_shared<QtThumbnailProvider>();
    std::shared_ptr<UploadDataSource> source;
    try {
        if (const auto* gallery = std::get_if<GalleryItem>(&item); gallery && paneFactories_.gallery) {
            source = paneFactories_.gallery(*gallery, thumbnails_);
        } else if (const auto* folder = std::get_if<WatchedFolderItem>(&item); folder && paneFactories_.watchedFolder) {
            source = paneFactories_.watchedFolder(*folder, thumbnails_);
        }
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "The upload pane's source could not be made: {}", error.what());
        source.reset();
    }
    if (!source) return false;
    // Only a gallery takes files; a watched folder's pane offers nothing.
    if (const auto* gallery = std::get_if<GalleryItem>(&item)) {
        std::weak_ptr<UploadRoads> roads = roads_;
        const GalleryItem target = *gallery;
        uploadPane_->setFilesDropped([roads, target](std::vector<std::filesystem::path> files) {
            if (auto road = roads.lock()) road->uploadMedia(target, std::move(files), ScreenName::dragAndDrop);
        });
        uploadPane_->setAcceptsFileDrops(true);
    }
    uploadPane_->setDataSource(std::move(source));
    return true;
}

}  // namespace tolvane::shell
