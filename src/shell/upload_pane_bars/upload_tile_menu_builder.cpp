/*
 * Builds a tile's context menu from the presentation layer's entry list through the shared pane
 * menu builder, named by the asset's file name (empty without an asset); no entries give no menu.
 */
#include "shell/upload_pane_bars/upload_tile_menu_builder.h"

#include "presentation/upload_pane/upload_tile_menu.h"
#include "shell/upload_pane_bars/pane_menu_builder.h"

namespace tolvane::shell {

QMenu* buildUploadTileMenu(const UploadTileContent& tile, QWidget* parent) {
    const auto entries = uploadTileMenu(tile);
    if (entries.empty()) return nullptr;
    // Called by its file, as the tile is.
    const QString name = tile.asset ? QString::fromStdString(tile.asset->url().filename().string()) : QString();
    return buildPaneMenu(entries, name, parent);
}

}  // namespace tolvane::shell
