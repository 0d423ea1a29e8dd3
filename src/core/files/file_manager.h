#pragma once
// Small wrappers over file operations. The IgnoringError forms answer true on
// success and false on any error; the OrThrow forms throw
// std::filesystem::filesystem_error. Removing an item removes a folder with
// its contents; a missing item is an error.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvane {

struct FileManager {
    static void removeItemOrThrow(const std::filesystem::path& item);
    static bool removeItemIgnoringError(const std::filesystem::path& item);
    static bool createSymbolicLinkIgnoringError(const std::filesystem::path& link,
                                                const std::filesystem::path& destination);
    static bool moveItemIgnoringError(const std::filesystem::path& from, const std::filesystem::path& to);
    static bool copyItemIgnoringError(const std::filesystem::path& from, const std::filesystem::path& to);
    static bool createDirectoryIgnoringError(const std::filesystem::path& folder, bool withIntermediateDirectories);
    // The item's own size (a link is not followed); absent when unreadable.
    static std::optional<std::int64_t> fileSize(const std::filesystem::path& item);
    // The sum of the sizes of the regular files under `folder`; items whose
    // size cannot be read are skipped; 0 when the folder cannot be listed.
    static std::int64_t directorySize(const std::filesystem::path& folder);
};

}  // namespace tolvane
