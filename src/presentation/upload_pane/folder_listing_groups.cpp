/*
 * Groups a watched folder's file listing into one section per directory. Each file's directory,
 * relative to the folder, becomes a percent-encoded key, and files are collected under that key in
 * a std::map, so sections come out in byte order of the keys. Sections are then numbered in that
 * order, and every file's index path is recorded in `places`. Header text is the plain directory
 * with trailing slashes removed, uppercased.
 */
#include "presentation/upload_pane/folder_listing_groups.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "presentation/upload_pane/upload_pane_text.h"

namespace tolvane {

std::string directorySortKey(std::string_view relativeDirectory) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string key;
    key.reserve(relativeDirectory.size());
    for (unsigned char c : relativeDirectory) {
        // '/' stays unencoded, and as byte 0x2F it sorts below digits and letters, so "Photos/"
        // comes before "Photos/A/".
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            key.push_back(static_cast<char>(c));
        } else {
            key.push_back('%');
            // The high nibble, then the low nibble, in uppercase hex: a space (0x20) becomes
            // "%20", and a byte 0xC3 becomes "%C3".
            key.push_back(hex[c >> 4]);
            key.push_back(hex[c & 0x0F]);
        }
    }
    return key;
}

std::string directoryHeaderText(std::string_view relativeDirectory) {
    while (!relativeDirectory.empty() && relativeDirectory.back() == '/') relativeDirectory.remove_suffix(1);
    return uppercasedText(relativeDirectory);
}

FolderListingGroups groupFolderListing(const std::vector<FileMediaAssetRef>& files,
                                       const std::filesystem::path& folder) {
    // Keyed by the encoded form, which fixes the order; the plain text is
    // kept for the header.
    std::map<std::string, std::pair<std::string, std::vector<FileMediaAssetRef>>> byDirectory;
    for (const auto& file : files) {
        // Null entries and files with no directory relative to the folder are dropped and take no
        // section.
        if (!file) continue;
        auto directory = file->relativeDirectoryURL(folder);
        if (!directory) continue;
        auto& entry = byDirectory[directorySortKey(*directory)];
        // A new map entry starts with empty text, so the plain text is taken from that directory's
        // first file.
        if (entry.first.empty()) entry.first = *directory;
        entry.second.push_back(file);
    }
    FolderListingGroups groups;
    groups.directories.reserve(byDirectory.size());
    groups.files.reserve(byDirectory.size());
    groups.places.reserve(files.size());
    for (auto& [key, entry] : byDirectory) {
        // The section is the count of directories already emitted, which follows the map's key
        // order.
        const int section = static_cast<int>(groups.directories.size());
        for (std::size_t item = 0; item < entry.second.size(); ++item) {
            // emplace never overwrites, so a file listed twice keeps its first index path.
            groups.places.emplace(entry.second[item], UploadIndexPath{section, static_cast<int>(item)});
        }
        groups.directories.push_back(std::move(entry.first));
        groups.files.push_back(std::move(entry.second));
    }
    return groups;
}

}  // namespace tolvane
