#pragma once
// A snapshot of a user's file that costs neither time nor space: a reflink
// (FICLONE) shares the file's blocks, and later writes to the user's file
// go to new blocks, so the snapshot keeps the version it was taken of. File
// systems that cannot share blocks (ext4, or a snapshot folder on another
// file system) get no snapshot at all: copying a multi-GiB video would
// double the disk traffic and need its size in free space, so the caller
// reads the user's file in place instead.

#include <filesystem>

namespace tolvane {

// Makes the new file `destination` (mode 0600; it must not exist) a reflink
// of `source`, opened read-only. Returns false, leaving no destination, when
// the file systems cannot share blocks. Throws std::system_error for other
// failures (the source cannot be opened or is no regular file, the
// destination cannot be made) and FileContentError::changedWhileReading
// when the source kept changing while it was cloned; nothing is left behind
// then either. The user's file is never written.
bool makeReflinkSnapshot(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tolvane
