#pragma once
// What the upload pane shows: a gallery's uploads (UploadAlbumDataSource) or
// a watched folder's files (FolderContentDataSource), behind one interface
// the pane consumes; the pane in turn is the source's delegate, told what
// changed. Everything here is called on the main thread.
//
// The pane asks `error()` first wherever it counts: with an error present it
// asks nothing else about sections or items.

#include <memory>
#include <optional>
#include <string>

#include "api/model/node_enums.h"
#include "presentation/upload_pane/upload_index_path.h"
#include "presentation/upload_pane/upload_pane_headers.h"
#include "presentation/upload_pane/upload_tile_content.h"
#include "uploads/folder_error.h"

namespace tolvane {

class ThumbnailImage;
class UploadDataSource;

// The pane's side. A source holds its delegate weakly.
class UploadDataSourceDelegate {
public:
    virtual ~UploadDataSourceDelegate() = default;
    // Everything may have changed: reload every tile, the empty state and
    // the layout.
    virtual void reload() = 0;
    // The tile at `path` has a new status; ask `source` for it.
    virtual void refreshItemStatus(UploadIndexPath path, UploadDataSource& source) = 0;
    // A tile moved (e.g. from Uploading to Completed); the section headers
    // and the moved tile's status are asked of `source` afresh.
    virtual void moveItem(UploadIndexPath from, UploadIndexPath to, UploadDataSource& source) = 0;
    // A thumbnail was made (or, when null, could not be made) for `asset`:
    // every visible tile showing an equal asset takes it. `path` is only a
    // hint; tiles are found by asset equality.
    virtual void applyThumbnail(std::shared_ptr<const ThumbnailImage> image, const FileMediaAsset& asset,
                                UploadIndexPath path) = 0;
};

// The status bar a source puts at the bottom of the pane (the gallery's or
// the watched folder's status header). The shell finds the concrete model
// and shows its widget; the engine knows no widgets.
class UploadPaneAccessory {
public:
    virtual ~UploadPaneAccessory() = default;
};

class UploadDataSource {
public:
    virtual ~UploadDataSource() = default;

    // The gallery's or folder's name, for the empty-queue message.
    virtual std::string title() const = 0;
    // The destination gallery's privacy (always private for a watched folder).
    virtual NodePrivacyLevel privacyLevel() const = 0;
    // 0 or less shows the waiting-for-files message.
    virtual int numberOfSections() const = 0;
    // When present the pane shows the error state and no sections.
    virtual std::optional<FolderError> error() const = 0;
    // True while the content is first read (off the main thread): the pane
    // shows no empty-queue message for a gallery whose tiles are on the way.
    virtual bool isReadingFirstContent() const { return false; }
    virtual void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) = 0;

    virtual int numberOfItems(int section) const = 0;
    virtual UploadTileContent itemContent(UploadIndexPath path) = 0;
    virtual UploadSectionHeaderContent sectionHeader(int section) = 0;
    virtual UploadDestinationHeaderContent destinationHeader() = 0;
    virtual UploadStatus uploadStatus(UploadIndexPath path) const = 0;

    // Asks for the tile's thumbnail; the answer comes through the
    // delegate's applyThumbnail. Called when a tile becomes visible.
    virtual void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int pixelSize) = 0;
    // The tile left the screen: pending thumbnail work for it is dropped.
    virtual void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath path) = 0;

    // Rebuilds the content, then asks the delegate to reload.
    virtual void reloadUploads() = 0;
    // The status bar for the pane's accessory area, or none (the previous
    // one stays).
    virtual std::shared_ptr<UploadPaneAccessory> makeAccessory() = 0;
};

}  // namespace tolvane
