#pragma once
// A private copy of a user's file for the upload to read at leisure. The
// user's file is only ever opened read-only: never moved, changed or
// deleted.

#include <filesystem>

namespace tolvane {

// Copies `source` to the new file `destination` (which must not exist;
// created with mode 0600). Where the file system offers it the copy is a
// reflink (FICLONE), which shares blocks and costs no space or time;
// otherwise copy_file_range, and plain reads and writes where that is not
// supported. A copy taken while the file was being written is taken again,
// a few times, and then given up. Throws std::system_error; a failed copy
// leaves no destination behind.
void copyFilePrivately(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tolvane
