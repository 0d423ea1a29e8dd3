#pragma once
// Where the application keeps its files, by the XDG base-directory rules.

#include <filesystem>
#include <string>

namespace tolvane {

std::filesystem::path xdgConfigHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path xdgDataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path xdgCacheHome();   // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path xdgRuntimeDir();  // $XDG_RUNTIME_DIR or the temporary directory

// The application's own folders (created on first use).
std::filesystem::path appConfigDir();
std::filesystem::path appDataDir();
std::filesystem::path appCacheDir();
// The shared container of an application group: a folder under the data
// directory named after the group.
std::filesystem::path groupContainerDir(const std::string& groupIdentifier);

// Writes `contents` to `file` through a temporary file in the same folder
// and a rename, so a crash leaves either the old or the new file, never half
// of one. Returns false (and leaves the old file) on any failure.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents);

}  // namespace tolvane
