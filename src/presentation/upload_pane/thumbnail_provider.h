#pragma once
// Thumbnails for the upload pane's tiles. The engine has no pixels of its
// own: the shell implements these over its image decoder (the shared
// freedesktop thumbnail cache first, else the file decoded at the tile's
// size off the main thread) and the data sources only pass the results on.

#include <functional>
#include <memory>

#include "uploads/file_media_asset.h"

namespace tolvane {

// A decoded thumbnail; only the shell that made it looks inside.
class ThumbnailImage {
public:
    virtual ~ThumbnailImage() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class ThumbnailProvider {
public:
    // Null when no thumbnail could be made for the file; or an image of no
    // pixels (width 0) that carries why, for the shell to say.
    using Completion = std::function<void(std::shared_ptr<const ThumbnailImage>)>;

    virtual ~ThumbnailProvider() = default;
    // Makes a thumbnail whose shorter side is `pixelSize` (a tile shows its
    // centre square; a smaller picture comes as it is) and calls
    // `completion` once on the main queue, unless cancelled first. A cached
    // thumbnail may be answered at once, still on the main queue.
    virtual void requestThumbnail(const FileMediaAssetRef& asset, int pixelSize, Completion completion) = 0;
    // Drops work still pending for the asset (its tile left the screen);
    // its completion is then never called.
    virtual void cancelThumbnail(const FileMediaAsset& asset) = 0;
};

}  // namespace tolvane
