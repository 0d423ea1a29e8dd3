#pragma once
// Where the application keeps its files, by the XDG base-directory rules.

#include <filesystem>
#include <string>
#include <system_error>

namespace tolvane {

std::filesystem::path xdgConfigHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path xdgDataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path xdgCacheHome();   // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path xdgStateHome();   // $XDG_STATE_HOME or ~/.local/state
std::filesystem::path xdgRuntimeDir();  // $XDG_RUNTIME_DIR or the temporary directory

// The application's own folders (created on first use, mode 0700: settings,
// logs and upload content are nobody else's business).
std::filesystem::path appConfigDir();
std::filesystem::path appDataDir();
std::filesystem::path appCacheDir();
std::filesystem::path appStateDir();  // logs and other state worth keeping across runs
// The shared container of an application group: a folder under the data
// directory named after the group.
std::filesystem::path groupContainerDir(const std::string& groupIdentifier);

// Creates `dir` and every missing folder above it with mode 0700; folders
// that exist keep their mode. Returns the error of the first that fails.
std::error_code createPrivateDirectories(const std::filesystem::path& dir);

// Writes `contents` to `file` (mode 0600) through a temporary file in the
// same folder and a rename, so a crash leaves either the old or the new
// file, never half of one. Returns false (and leaves the old file) on any
// failure; the second form tells which.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents);
std::error_code writeFileAtomicallyReportingError(const std::filesystem::path& file, const std::string& contents);
// The same write into a folder that must already exist: nothing is created
// around the file.
std::error_code replaceFileAtomically(const std::filesystem::path& file, const std::string& contents);

}  // namespace tolvane
