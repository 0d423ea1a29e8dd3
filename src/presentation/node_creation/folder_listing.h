#pragma once
// One local folder's direct contents as the folder import needs them: its
// files and whether it holds a folder. Entries whose names start with "."
// are the system's and the user's hidden files (".DS_Store", ".git"), not
// photos: they are left out entirely. Blocking (it reads the disk): call it
// off the main thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct FolderListing {
    // Regular files, in name order; a link is followed only when it resolves
    // inside the folder.
    std::vector<std::filesystem::path> files;
    bool hasSubfolder = false;  // a visible folder, or a link to one inside the folder
    std::optional<std::string> error;          // the folder could not be read (or held too much)
};

// At most `maxEntries` visible entries are read; a folder holding more is
// refused with an error rather than read without end.
inline constexpr std::size_t kFolderListingMaxEntries = 100000;
FolderListing listFolderForImport(const std::filesystem::path& folder,
                                  std::size_t maxEntries = kFolderListingMaxEntries);

}  // namespace tolvane
