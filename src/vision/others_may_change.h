#pragma once
// Whether another user could change a file or folder of ours: the one
// answer the engines' module and the picture worker's program are both
// checked by before any of their code runs.

#include <sys/stat.h>

namespace tolvane::vision {

// True when what lies at `status` is owned by someone other than this user
// and root, others may write it, or a group other than this user's own may.
bool othersMayChange(const struct stat& status);

}  // namespace tolvane::vision
