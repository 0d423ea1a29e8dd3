#pragma once
// Shows a file or folder selected in the desktop's file manager: the
// session bus's org.freedesktop.FileManager1.ShowItems with the item's file
// URL. When no file manager answers there (no session bus, no such service,
// an error or 2 s without an answer), the item's parent folder is opened
// with the desktop's opener (xdg-open), started directly with the path as
// its one argument: no shell ever reads the path.
//
// Both wait on other processes, so call the blocking form off the main
// thread; revealInFileManagerAsync does that.

#include <filesystem>
#include <functional>
#include <string>

namespace tolvane {

enum class RevealOutcome { shownInFileManager, openedParentFolder, failed };

struct RevealOptions {
    bool useFileManagerService = true;   // ask the session bus first
    std::string opener = "xdg-open";     // found on PATH when not absolute
};

RevealOutcome revealInFileManager(const std::filesystem::path& item, const RevealOptions& options = {});

// Runs on a background thread; `done` (may be empty) is called there.
void revealInFileManagerAsync(std::filesystem::path item, RevealOptions options = {},
                              std::function<void(RevealOutcome)> done = {});

// "file://" and the absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string fileURLForPath(const std::filesystem::path& path);

}  // namespace tolvane
