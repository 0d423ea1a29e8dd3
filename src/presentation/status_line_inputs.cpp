/*
 * Gathers the status line's inputs afresh on each call: the failed-row count, one work state for
 * each destination album that holds a value, and one optional state per watched folder, in the
 * folder manager's order.
 */
#include "presentation/status_line_inputs.h"

#include "autoupload/folder_manager.h"
#include "uploads/upload_manager.h"

namespace tolvane {

StatusLineInputs statusLineInputs(UploadManager& uploads, const FolderManager& folders,
                                  AutoUploadManager& autoUploads) {
    StatusLineInputs inputs;
    inputs.failedUploads = uploads.failedUploadCount();
    for (const auto& album : uploads.destinationAlbums()) {
        if (album) inputs.galleries.push_back(uploads.workStateForAlbum(*album));
    }
    for (const AutoUploadFolderRef& folder : folders.folders()) {
        // A folder with no state is still pushed, as an empty optional that statusLine skips.
        inputs.watchedFolders.push_back(autoUploads.workState(folder));
    }
    return inputs;
}

}  // namespace tolvane
