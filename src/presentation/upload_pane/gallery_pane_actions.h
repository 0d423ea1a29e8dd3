#pragma once
// What a gallery's pane offers outside its tiles, as the gallery's data
// source fills it: adding files, the gallery menu's upload actions, the
// section counts that enable them, and the gallery's web address and node
// id for its links. Each is called on the main thread when the user
// chooses it; an empty function makes its button or entry do nothing.

#include <functional>
#include <optional>
#include <string>

#include "store/entities/upload_entity.h"

namespace tolvane {

// Rows per section as the data source last grouped them.
struct GallerySectionCounts {
    int uploading = 0;
    int duplicate = 0;
    int cancelled = 0;
    int error = 0;
    int completed = 0;
};

struct GalleryPaneActions {
    // The add button: choose files to upload to the gallery.
    std::function<void()> addFiles;
    std::function<GallerySectionCounts()> sectionCounts;
    // Retries the rows in error (cancelled rows stay).
    std::function<void()> retryFailed;
    // allowDuplicate or replaceOriginal for every duplicate of the gallery.
    std::function<void(UploadEntity::DuplicateUploadStrategy)> resolveDuplicates;
    // Removes the rows in the duplicate status (not those still pending).
    std::function<void()> clearDuplicates;
    // Removes finished rows: succeeded, failed and cancelled.
    std::function<void()> clearCompleted;
    std::function<std::optional<std::string>()> webUri;
    std::function<std::string()> nodeID;
};

}  // namespace tolvane
