#pragma once
// The context menu of one source-list row, as data: which commands, in
// which order, which are enabled and checked. The shell turns it into a
// QMenu; SourceActions carries the commands out.
//
//   gallery         upload_photos, view_on_tolvane | clear, retry, cancel
//   site folder     view_on_tolvane | create_gallery, create_folder
//   watched folder  show_in_finder, remove_folder | upload_raw_option
//   section header  no menu
//
// Enabled states promise what the command does: Clear only with finished
// rows to remove, Retry only with failed or cancelled rows (exactly the
// rows the upload manager queues again), Cancel only with rows waiting or
// running. The file manager needs a folder that is there (no error), and the
// RAW switch an account that takes RAW files; it shows checked only then.

#include <cstddef>
#include <string>
#include <vector>

#include "presentation/source_item.h"

namespace tolvane {

enum class SourceMenuAction {
    queueUploads,
    openInBrowser,
    clearUploads,
    retryAll,
    cancelUploads,
    createGallery,
    createFolder,
    showInFileManager,
    removeFolder,
    toggleUploadRaw,
};

struct SourceMenuEntry {
    bool separator = false;
    std::string titleKey;  // a localisation key
    SourceMenuAction action = SourceMenuAction::queueUploads;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool operator==(const SourceMenuEntry&) const = default;
};

// What the menu's states are decided from, read by SourceActions.
struct SourceMenuFacts {
    std::size_t finishedRows = 0;    // success, error or cancelled
    std::size_t retryableRows = 0;   // error or cancelled
    std::size_t activeRows = 0;      // waiting or running
    bool folderHasError = false;     // watched folder
    bool folderUploadsRaw = false;   // watched folder's own choice
    bool allowsRawUploading = false; // the account takes RAW files
};

std::vector<SourceMenuEntry> sourceMenu(const SourceItem& item, const SourceMenuFacts& facts);

}  // namespace tolvane
