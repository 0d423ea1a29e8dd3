#pragma once
// The gallery menu's upload actions over the upload manager, for the
// gallery's status bar: retry the failed rows, resolve or clear the
// duplicates, clear the finished rows; and the gallery's address and node
// id for its links. The manager is held weakly and resolved when an action
// runs; once it is gone the actions do nothing. Adding files and the
// section counts belong to the pane's data source and stay empty here.

#include <memory>

#include "presentation/upload_pane/gallery_pane_actions.h"

namespace tolvane {

class UploadAlbumEntity;
class UploadManager;

// "Clear" removes the rows in the duplicate status (7) only, not those
// still being checked (8); "Clear Completed Uploads" removes succeeded, failed and
// cancelled rows (4, 5, 6), not those failing with a retry pending (9).
// Both report the status bar as where the user acted.
GalleryPaneActions galleryUploadActions(std::weak_ptr<UploadManager> manager,
                                        std::shared_ptr<UploadAlbumEntity> gallery);

}  // namespace tolvane
