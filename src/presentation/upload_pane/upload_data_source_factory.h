#pragma once
// Makes the upload pane's content for the item chosen in the source list,
// over the running application's services: a gallery's uploads
// (UploadAlbumDataSource, with its status bar and duplicate menu) or a
// watched folder's files (FolderContentDataSource, with its status bar).
// A folder of the account and a section header have no content: none.
//
// What needs the window comes in as hooks, so this stays without widgets.
// Main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "presentation/application_services.h"
#include "presentation/source_item.h"
#include "presentation/upload_pane/pane_menu_entry.h"
#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane {

class UploadAlbumEntity;

struct UploadDataSourceHooks {
    std::shared_ptr<ThumbnailProvider> thumbnails;
    // Shows the file selected in the desktop's file manager.
    std::function<void(const std::filesystem::path&)> showInFileManager;
    // Pops up the duplicate menu at the duplicate section's header.
    std::function<void(std::vector<PaneMenuEntry>)> showDuplicateMenu;
    // The status bar's add button: choose files to upload to the gallery.
    std::function<void(const std::shared_ptr<UploadAlbumEntity>&)> addFiles;
};

// None for an item without content, and for a gallery whose row is gone
// or cannot be read (a stale selection): the pane then keeps its empty
// state.
std::shared_ptr<UploadDataSource> makeUploadDataSource(const ApplicationServices& services,
                                                       const UploadDataSourceHooks& hooks, const SourceItem& item);

using UploadDataSourceMaker = std::function<std::shared_ptr<UploadDataSource>(const SourceItem&)>;

// makeUploadDataSource bound to the services and hooks, as the pane takes it.
UploadDataSourceMaker uploadDataSourceMaker(ApplicationServices services, UploadDataSourceHooks hooks);

}  // namespace tolvane
