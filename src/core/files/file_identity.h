#pragma once
// Which file, in which version: device and inode name the file, size and the
// modification and change times its content. Captured before a file is read
// and compared after, it tells whether what was read (digested, copied or
// sent) is one consistent version of the file that is still at its path.
// A write changes the size or the times; a save that replaces the file
// (write a new file, rename it over the old) changes the inode.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvane {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    // Every field equal: the same file, in the same version.
    bool operator==(const FileIdentity& other) const;
};

// A file's MD5 (32 lowercase hexadecimal characters) and the version it is
// the digest of: who reads that same version again need not digest it.
struct FileVersionDigest {
    FileIdentity version;
    std::string md5;
};

// The identity of an open file. Throws std::system_error with fstat's errno.
FileIdentity fileIdentityOf(int fd);

// The identity of the file at `file`, following symbolic links. Throws
// std::system_error with stat's errno.
FileIdentity fileIdentityAt(const std::filesystem::path& file);

// Throws FileContentError::changedWhileReading (as std::system_error) unless
// the file now at `file` is still `before`: same file, same version. A file
// that has gone away meanwhile counts as changed too, so a caller can treat
// the whole family as "try again later".
void requireUnchangedFile(const FileIdentity& before, const std::filesystem::path& file);

// Whether `error` says the file changed while it was read: the attempt is
// worth repeating once the file has settled.
bool isFileChangedError(const std::error_code& error);

}  // namespace tolvane
