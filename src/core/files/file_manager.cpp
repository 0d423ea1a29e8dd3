/*
 * Wraps std::filesystem calls in two styles. The IgnoringError forms pass an error_code and turn
 * any failure into false. removeItemOrThrow lets filesystem_error escape, and
 * removeItemIgnoringError catches it.
 */
#include "core/files/file_manager.h"

#include <sys/stat.h>

#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

void FileManager::removeItemOrThrow(const fs::path& item) {
    // symlink_status does not follow links, so a dangling link counts as existing and is removed
    // itself rather than its target.
    if (!fs::exists(fs::symlink_status(item))) {
        throw fs::filesystem_error("remove", item, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // This overload has no error_code, so a failure throws filesystem_error, which
    // removeItemIgnoringError relies on catching.
    fs::remove_all(item);
}

bool FileManager::removeItemIgnoringError(const fs::path& item) {
    try {
        removeItemOrThrow(item);
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

bool FileManager::createSymbolicLinkIgnoringError(const fs::path& link, const fs::path& destination) {
    std::error_code error;
    fs::create_symlink(destination, link, error);
    return !error;
}

bool FileManager::moveItemIgnoringError(const fs::path& from, const fs::path& to) {
    // Never over an existing item, as a move must not destroy what is there.
    std::error_code error;
    // If the status call fails, it returns not_found, so exists is false and the rename is still
    // tried; rename then clears or sets the error itself.
    if (fs::exists(fs::symlink_status(to, error))) return false;
    fs::rename(from, to, error);
    return !error;
}

bool FileManager::copyItemIgnoringError(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}

bool FileManager::createDirectoryIgnoringError(const fs::path& folder, bool withIntermediateDirectories) {
    std::error_code error;
    if (withIntermediateDirectories) {
        fs::create_directories(folder, error);
        // create_directories returns false when the folder already exists, so success is judged by
        // the folder being a directory afterwards.
        return !error && fs::is_directory(folder, error);
    }
    // Here an existing folder makes create_directory return false, so it counts as a failure.
    return fs::create_directory(folder, error) && !error;
}

std::optional<std::int64_t> FileManager::fileSize(const fs::path& item) {
    struct stat info {};
    // lstat reports a symbolic link's own size, not the size of the file it points to.
    if (::lstat(item.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t FileManager::directorySize(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    std::int64_t total = 0;
    // Once an increment fails, walking stops and the sum so far is returned. Unreadable subfolders
    // are skipped by skip_permission_denied rather than ending the walk.
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        std::error_code sizeError;
        // This check uses the followed status, so a link to a regular file adds the size of its
        // target.
        if (!walk->is_regular_file(sizeError) || sizeError) continue;
        auto size = walk->file_size(sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

}  // namespace tolvane
