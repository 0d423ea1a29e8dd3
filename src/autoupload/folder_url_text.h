#pragma once
// The stored form of a folder's location: an absolute file URL
// ("file:///home/ann/My%20Photos/"), percent-encoded, ending in "/".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

std::string folderURLText(const std::filesystem::path& folder);

// The absolute path of a "file:" URL (host empty or "localhost"); none for
// anything else, for bad escapes, for an embedded NUL and for relative paths.
std::optional<std::filesystem::path> pathFromFileURLText(std::string_view text);

}  // namespace tolvane
