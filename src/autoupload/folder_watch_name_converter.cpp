#include "autoupload/folder_watch_name_converter.h"

#include <string>

#include "api/tq_api_paths.h"

namespace tolvane {

namespace {

const std::string kAlbumURLPrefix = "Photos from folder ";

// The URL name of a numbered name. The number goes in as a suffix that a cut
// to the length limit never removes: a long folder name would otherwise give
// every sibling the URL name of the first node, and node creation would meet
// the same conflict again and again.
std::string numberedURLName(const std::string& baseName, int overflow) {
    if (overflow < 2) return TQAPI::urlName(baseName);
    // Appended, not "-" + text: GCC 12 warns falsely of an overlapping copy there.
    std::string suffix = "-";
    suffix += std::to_string(overflow);
    return TQAPI::urlName(baseName, suffix);
}

}  // namespace

std::string FolderWatchNameConverter::numberedName(const std::string& baseName, int overflow) {
    if (overflow < 2) return baseName;
    return baseName + "-" + std::to_string(overflow);
}

std::string FolderWatchNameConverter::folderName(const std::string& baseName, int overflow) const {
    return numberedName(baseName, overflow);
}

std::string FolderWatchNameConverter::folderURLName(const std::string& baseName, int overflow) const {
    return numberedURLName(baseName, overflow);
}

std::string FolderWatchNameConverter::albumName(const std::string& baseName, int overflow) const {
    return numberedName(baseName, overflow);
}

std::string FolderWatchNameConverter::albumURLName(const std::string& baseName, int overflow) const {
    return numberedURLName(kAlbumURLPrefix + baseName, overflow);
}

}  // namespace tolvane
