#pragma once
// What one tile of the upload pane shows and offers, as a data source fills
// it. The tile itself knows nothing of uploads or watched folders; the shell
// paints this and runs the actions from the tile's context menu. An absent
// action means the menu entry is not offered.

#include <functional>
#include <string>

#include "uploads/file_media_asset.h"
#include "uploads/upload_status.h"

namespace tolvane {

struct UploadTileActions {
    using Action = std::function<void(const FileMediaAssetRef&)>;
    Action retryFailed;
    Action cancel;
    Action showInFileManager;
    Action allowDuplicate;
    Action replaceDuplicate;
    Action clearDuplicate;
};

struct UploadTileContent {
    FileMediaAssetRef asset;
    UploadStatus status;
    // The file's kind in one word ("RAW", a sidecar, a video), or empty.
    std::string typeLabel;
    // Making the thumbnail failed: the tile shows its missing-thumbnail mark.
    bool isThumbnailMissing = false;
    UploadTileActions actions;
};

}  // namespace tolvane
