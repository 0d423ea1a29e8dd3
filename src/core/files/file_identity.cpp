/*
 * Builds a FileIdentity from a stat result, taken either from an open descriptor or from a path.
 * Callers compare one taken before a read with one taken after. The stat errno is reported as
 * std::system_error, and any difference is reported as changedWhileReading.
 */
#include "core/files/file_identity.h"

#include <cerrno>

#include "core/files/file_content_error.h"

namespace tolvane {
namespace {

// Both seconds and nanoseconds must match, so a write within the same second still counts as a
// change.
bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileIdentity identityFromStat(const struct stat& info) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

FileIdentity fileIdentityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
    return identityFromStat(info);
}

FileIdentity fileIdentityAt(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    return identityFromStat(info);
}

void requireUnchangedFile(const FileIdentity& before, const std::filesystem::path& file) {
    struct stat info {};
    // Because of short-circuiting, a failed stat skips the comparison: a file deleted meanwhile
    // throws changedWhileReading, not ENOENT.
    bool unchanged = ::stat(file.c_str(), &info) == 0 && identityFromStat(info) == before;
    if (!unchanged) throw std::system_error(make_error_code(FileContentError::changedWhileReading), file.string());
}

bool isFileChangedError(const std::error_code& error) {
    // Comparing full error codes means an errno code that happens to share the number 2 in the
    // generic category does not count as this error.
    return error == make_error_code(FileContentError::changedWhileReading);
}

}  // namespace tolvane
