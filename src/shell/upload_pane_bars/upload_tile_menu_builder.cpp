#include "shell/upload_pane_bars/upload_tile_menu_builder.h"

#include "presentation/upload_pane/upload_tile_menu.h"
#include "shell/upload_pane_bars/pane_menu_builder.h"

namespace tolvane::shell {

QMenu* buildUploadTileMenu(const UploadTileContent& tile, QWidget* parent) {
    const auto entries = uploadTileMenu(tile);
    if (entries.empty()) return nullptr;
    return buildPaneMenu(entries, parent);
}

}  // namespace tolvane::shell
