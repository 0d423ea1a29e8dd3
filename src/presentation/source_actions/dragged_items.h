#pragma once
// What a drag carries, once its URLs are read: local files and local
// folders, each set without duplicates. A symbolic link counts as what it
// points to (a link to a folder is a folder); a broken link, a loop of links,
// a name that vanished since the drag began and anything that is neither a
// regular file nor a folder is left out and named in `skipped`, so the
// caller can say why. Names that are not UTF-8 are left out too: the
// service's upload request cannot carry them.
//
// Reading touches the disk (one stat per URL), so it runs off the main
// thread; see DragReading.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

struct SkippedDragItem {
    enum class Reason { notFound, brokenLink, notUtf8, notFileOrFolder, notLocal, tooMany };
    std::string path;  // as dragged (bytes of the file name, maybe not UTF-8)
    Reason reason = Reason::notFound;
    bool operator==(const SkippedDragItem&) const = default;
};

struct DraggedItems {
    std::set<std::filesystem::path> files;
    std::set<std::filesystem::path> folders;
    std::vector<SkippedDragItem> skipped;

    bool empty() const { return files.empty() && folders.empty(); }
};

// More URLs than this in one drag are not looked at (each costs a stat);
// the rest are reported as skipped with `tooMany`, once.
inline constexpr std::size_t kMaxDraggedItems = 200'000;

// Sorts local paths (absolute, as bytes) into files and folders, following
// links. Runs on the calling thread and touches the disk.
DraggedItems readDraggedItems(const std::vector<std::string>& localPaths, std::size_t limit = kMaxDraggedItems);

// One line for the user about what was left out, e.g. "2 items could not be
// found" ; empty when nothing was.
std::string describeSkipped(const std::vector<SkippedDragItem>& skipped);

}  // namespace tolvane
