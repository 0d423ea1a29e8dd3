#include "presentation/node_creation/folder_listing.h"

#include <algorithm>
#include <system_error>

namespace tolvane {

namespace {

// Whether the link `path` resolves to a place strictly inside `root`
// (resolved), compared on whole components.
bool resolvesWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (error) return false;
    auto targetPart = target.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // the empty last element of a root ending in "/"
        if (targetPart == target.end() || *targetPart != part) return false;
        ++targetPart;
    }
    return targetPart != target.end();
}

}  // namespace

FolderListing listFolderForImport(const std::filesystem::path& folder, std::size_t maxEntries) {
    namespace fs = std::filesystem;
    FolderListing listing;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // Links may point only within the chosen folder (itself perhaps reached
    // through a link): an unpacked archive's "x.jpg -> ~/.ssh/id_rsa" must
    // never become an upload.
    std::error_code rootError;
    const fs::path resolvedRoot = fs::canonical(folder, rootError);
    std::size_t seen = 0;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (++seen > maxEntries) {
            listing.error = "The folder holds more than " + std::to_string(maxEntries) + " entries.";
            return listing;
        }
        std::error_code statusError;
        auto status = fs::symlink_status(entry.path(), statusError);
        if (statusError) continue;
        if (fs::is_symlink(status)) {
            // A link counts as what it points at when that lies inside the
            // folder; a broken link or one leaving the folder is not media.
            if (rootError || !resolvesWithin(entry.path(), resolvedRoot)) continue;
            status = fs::status(entry.path(), statusError);
            if (statusError) continue;
        }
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
