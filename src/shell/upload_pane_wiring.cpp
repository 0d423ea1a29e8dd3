/*
 * Builds the factories the upload pane uses to make data sources, status bars and tile menus over
 * the application's services. Each data source gets its own hooks tying it to the window: its
 * thumbnail provider, revealing files, the pane's duplicate menu and adding files through the
 * window's upload roads.
 */
#include "shell/upload_pane_wiring.h"

#include <QPointer>

#include "presentation/source_actions/upload_roads.h"
#include "presentation/upload_pane/upload_data_source_factory.h"
#include "platform/file_manager_reveal.h"
#include "shell/main_window.h"
#include "shell/upload_pane/upload_pane.h"
#include "shell/upload_pane_bars/duplicate_menu_popup.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "shell/upload_pane_bars/upload_tile_menu_builder.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane::shell {

namespace {

UploadDataSourceHooks hooksFor(MainWindow& window, std::shared_ptr<ThumbnailProvider> thumbnails) {
    UploadDataSourceHooks hooks;
    hooks.thumbnails = std::move(thumbnails);
    // Asking the file manager waits on another process: never on the main thread.
    hooks.showInFileManager = [](const std::filesystem::path& file) { revealInFileManagerAsync(file); };
    hooks.showDuplicateMenu = duplicateMenuPopup(window.uploadPane());
    // The QPointer becomes null once the window is destroyed, so a late addFiles call returns
    // instead of using a freed window.
    QPointer<MainWindow> guarded(&window);
    hooks.addFiles = [guarded](const std::shared_ptr<UploadAlbumEntity>& gallery) {
        // A null gallery or a window without upload roads also makes the call a no-op.
        if (!guarded || !gallery || !guarded->uploadRoads()) return;
        // No files given: the roads open the chooser for this gallery.
        guarded->uploadRoads()->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::accessoryBar);
    };
    return hooks;
}

}  // namespace

UploadPaneFactories applicationUploadPaneFactories(MainWindow& window, const ApplicationServices& services) {
    UploadPaneFactories factories;
    MainWindow* owner = &window;
    // Each call builds fresh hooks around the thumbnail provider the pane gives it, so no two data
    // sources share one hook set.
    factories.gallery = [owner, services](const GalleryItem& item, std::shared_ptr<ThumbnailProvider> thumbnails) {
        return makeUploadDataSource(services, hooksFor(*owner, std::move(thumbnails)), item);
    };
    factories.watchedFolder = [owner, services](const WatchedFolderItem& item,
                                                std::shared_ptr<ThumbnailProvider> thumbnails) {
        return makeUploadDataSource(services, hooksFor(*owner, std::move(thumbnails)), item);
    };
    // Status bars and tile menus need no window or services, so these factories capture nothing.
    factories.accessory = [](const std::shared_ptr<UploadPaneAccessory>& accessory, QWidget* parent) {
        return makeUploadPaneStatusBar(accessory, parent);
    };
    factories.tileMenu = [](const UploadTileContent& tile, QWidget* parent) { return buildUploadTileMenu(tile, parent); };
    return factories;
}

}  // namespace tolvane::shell
