#pragma once
// A tile's context menu: one entry per action its data source set, in the
// order retry, cancel, show in the file manager, then the three duplicate
// resolutions. Enabling follows the tile's status: retry only for a failed
// upload, cancel only while uploading, paused or queued, the duplicate
// entries only for a duplicate (whatever its strategy); showing the file
// always. Choosing an entry calls its action with the tile's asset.

#include <vector>

#include "presentation/upload_pane/pane_menu_entry.h"
#include "presentation/upload_pane/upload_tile_content.h"

namespace tolvane {

std::vector<PaneMenuEntry> uploadTileMenu(const UploadTileContent& tile);

}  // namespace tolvane
