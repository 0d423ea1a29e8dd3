#pragma once
// One deep scan of a watched folder: every uploadable media file below it,
// in listing order (each directory's entries by name, a subdirectory's
// contents right after its name), hidden files and folders included.
// Symbolic links to regular files inside the watched folder are listed;
// links leaving it, and links to directories, are not followed.
//
// Files are classified by extension only. Files deeper than the limit are
// skipped and reported, so the folder can warn without giving up the rest.
// Unreadable subdirectories are skipped and reported (the first one),
// except a few system items that are unreadable by design.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "api/model/file_type.h"
#include "platform/clock.h"

namespace tolvane {

struct ScannedFile {
    std::string path;  // text: a path object per file would cost more than the scan
    FileType type;
    std::optional<WallTime> modificationDate;
};

struct FolderScanRules {
    // The kind of a file by its name; empty while nobody is signed in, when
    // no file can be classified and none is listed.
    std::function<std::optional<FileType>(const std::string& fileName)> fileType;
    // Extensions of RAW files the service knows, lower-cased; a file with one
    // of them that is not listed marks the folder as holding RAW files the
    // account does not take.
    std::set<std::string> knownRawExtensions;
    // RAW and sidecar files are listed too.
    bool uploadRaw = true;
    // The most path components of a file's directory relative to the parent
    // of the watched folder (a file directly inside has 1).
    std::size_t maxRelativeDirectoryComponents = 7;
};

struct FolderScanResult {
    std::vector<ScannedFile> files;
    bool containsRawFiles = false;
    // Files that would have been listed but lie too deep.
    std::size_t tooDeepFileCount = 0;
    // The watched folder itself could not be read.
    std::optional<std::error_code> rootError;
    // The first subdirectory that could not be read, and why.
    std::optional<std::pair<std::filesystem::path, std::error_code>> firstItemError;
};

FolderScanResult scanFolder(const std::filesystem::path& root, const FolderScanRules& rules);

// Whether a folder lists files of `kind`: RAW and sidecar files only while
// it uploads RAW files (`uploadRaw`).
bool listsKind(FileType kind, bool uploadRaw);

// Threads that read the status of `files` files: one for a small scan, a
// few for a large one, never more than the processors this process may
// run on (platform/usable_processors.h).
unsigned folderScanThreads(std::size_t files);

// Directory names whose read errors mean nothing (system items that are
// unreadable by design on removable volumes).
bool isIgnoredUnreadableItem(const std::string& name);

}  // namespace tolvane
