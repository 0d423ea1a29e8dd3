#pragma once
// What the window needs from outside to fill its upload pane: a source for
// a gallery and for a watched folder (made by the headless data sources,
// given the window's thumbnail provider), the status bar's widget for a
// source's accessory model, and a tile's context menu. A factory left
// empty, or one that answers no source, leaves the pane in its plain empty
// state for that item.

#include <functional>
#include <memory>

#include "presentation/source_item.h"
#include "presentation/upload_pane/thumbnail_provider.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"

namespace tolvane::shell {

struct UploadPaneFactories {
    std::function<std::shared_ptr<UploadDataSource>(const GalleryItem&, std::shared_ptr<ThumbnailProvider>)> gallery;
    std::function<std::shared_ptr<UploadDataSource>(const WatchedFolderItem&, std::shared_ptr<ThumbnailProvider>)>
        watchedFolder;
    UploadPane::AccessoryFactory accessory;
    UploadGridView::MenuFactory tileMenu;
};

}  // namespace tolvane::shell
