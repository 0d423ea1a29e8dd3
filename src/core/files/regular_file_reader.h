#pragma once
// Opening a user's file for reading only, the way every reader of upload
// content does: read-only and close-on-exec (nothing is ever written to the
// user's file), non-blocking at open so a FIFO cannot hang the caller, and
// only when the item is a regular file. The file's identity taken before and
// after a read tells whether the file changed meanwhile.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/files/file_identity.h"

namespace tolvane {

// Owns a file descriptor and closes it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Throws std::system_error: the errno of open/fstat, or
// FileContentError::notRegularFile. While a file is handed to this process
// (HandedFile), no path is opened: its name gives a descriptor of it.
UniqueFd openRegularFileForReading(const std::filesystem::path& file);

// For a process that reads only the file it is handed, already open (the
// picture worker, which may open no path at all): while this lives, opening
// `name` for reading gives a new descriptor of `fd` set at its start (one
// reader at a time: they share its position), and any other name fails
// with EACCES. One at a time; `fd` stays the caller's.
class HandedFile {
public:
    HandedFile(std::filesystem::path name, int fd);
    ~HandedFile();
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;
};

// Throws FileContentError::changedWhileReading (as std::system_error) when the
// open file's identity differs from `before`, `bytesRead` is not its size, or
// `file` no longer names it (replaced by a save that renames a new file over
// it): what was read is then no one version of the file at that path.
void requireUnchangedSince(int fd, const FileIdentity& before, std::uint64_t bytesRead,
                           const std::filesystem::path& file);

// Reads up to `capacity` bytes, retrying interrupted reads. Returns 0 at the
// end of the file; throws std::system_error on a read error.
std::size_t readChunk(int fd, std::uint8_t* buffer, std::size_t capacity);

// The same at `offset`, leaving the descriptor's position where it was.
std::size_t readChunkAt(int fd, std::uint8_t* buffer, std::size_t capacity, std::uint64_t offset);

}  // namespace tolvane
