#pragma once
// The status bars the data sources hand the pane, made over the real
// managers. Managers are held weakly: a bar outliving its manager (after a
// sign-out) keeps its last state instead of keeping the manager alive.

#include <memory>

#include "presentation/upload_pane/gallery_pane_actions.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane {

class AutoUploadFolder;
class AutoUploadManager;
class UploadAlbumEntity;
class UploadManager;

std::shared_ptr<UploadPaneAccessory> makeGalleryStatusAccessory(std::weak_ptr<UploadManager> manager,
                                                                 std::shared_ptr<UploadAlbumEntity> gallery,
                                                                 GalleryPaneActions actions);

// None while the folder has an error (its volume is unmounted, it is gone,
// ...) or the manager has no state for it: the pane then shows the
// folder's error state and no status bar.
std::shared_ptr<UploadPaneAccessory> makeWatchedFolderStatusAccessory(std::weak_ptr<AutoUploadManager> manager,
                                                                      std::shared_ptr<AutoUploadFolder> folder);

}  // namespace tolvane
