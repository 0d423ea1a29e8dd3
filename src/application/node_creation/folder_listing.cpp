/*
 * Lists one folder's direct entries for import. Entries whose name starts with a dot are skipped,
 * regular files (links followed) are collected and sorted, and a subfolder only sets a flag. Too
 * many visible entries, or a failed listing, returns early with an error text and leaves the files
 * gathered so far unsorted.
 */
#include "application/node_creation/folder_listing.h"

#include <algorithm>
#include <system_error>

namespace tolvane {

FolderListing listFolderForImport(const std::filesystem::path& folder, std::size_t maxEntries) {
    namespace fs = std::filesystem;
    FolderListing listing;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::size_t seen = 0;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // Every visible entry counts, media or not, including one whose status fails. With
        // maxEntries 3, the fourth visible entry ends the listing.
        if (++seen > maxEntries) {
            listing.error = "The folder holds more than " + std::to_string(maxEntries) + " entries.";
            return listing;
        }
        std::error_code statusError;
        // Links count as what they point at; a broken link or anything that
        // is neither a file nor a folder is simply not media.
        const auto status = fs::status(entry.path(), statusError);
        if (statusError) continue;
        if (fs::is_directory(status)) {
            listing.hasSubfolder = true;
        } else if (fs::is_regular_file(status)) {
            listing.files.push_back(entry.path());
        }
    }
    if (error) {
        listing.error = error.message();
        return listing;
    }
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

}  // namespace tolvane
