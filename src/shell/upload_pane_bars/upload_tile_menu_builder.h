#pragma once
// The context menu of one upload tile, as the pane asks for it.

#include <QMenu>

#include "presentation/upload_pane/upload_tile_content.h"

namespace tolvane::shell {

// The tile's entries (see application/upload_pane/upload_tile_menu.h) in a
// new menu owned by `parent`; null when the tile offers no action.
QMenu* buildUploadTileMenu(const UploadTileContent& tile, QWidget* parent);

}  // namespace tolvane::shell
