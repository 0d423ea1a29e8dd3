#pragma once
// A watched folder's listing grouped by directory, as its upload pane shows
// it: one group per directory that holds files, ordered by the directory's
// path relative to the folder's parent, percent-encoded as in a file URL and
// compared byte by byte ("Photos/" < "Photos/A/" < "Photos/B/" <
// "Photos/a/"; a space sorts as "%20"). Files keep the listing's order.
// Built off the main thread; plain values, no store access.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "presentation/upload_pane/upload_index_path.h"
#include "uploads/file_media_asset.h"

namespace tolvane {

struct FolderListingGroups {
    // Relative directory texts ("Photos/2024/"), in section order.
    std::vector<std::string> directories;
    std::vector<std::vector<FileMediaAssetRef>> files;  // per directory
    // Where each file is shown (its first place, should it be listed twice).
    std::unordered_map<FileMediaAssetRef, UploadIndexPath, FileMediaAssetRefHash, FileMediaAssetRefEqual> places;
};

// Files outside `folder` are left out (logged by the asset).
FolderListingGroups groupFolderListing(const std::vector<FileMediaAssetRef>& files,
                                       const std::filesystem::path& folder);

// "Photos/My Trip/" -> "Photos/My%20Trip/".
std::string directorySortKey(std::string_view relativeDirectory);
// "Photos/My Trip/" -> "PHOTOS/MY TRIP".
std::string directoryHeaderText(std::string_view relativeDirectory);

}  // namespace tolvane
