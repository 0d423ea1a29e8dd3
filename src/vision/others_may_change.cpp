/*
 * Decides from a file's stat result whether a user other than this one or root could change it.
 */
#include "vision/others_may_change.h"

#include <unistd.h>

namespace tolvane::vision {

bool othersMayChange(const struct stat& status) {
    return (status.st_uid != ::geteuid() && status.st_uid != 0) || (status.st_mode & S_IWOTH) != 0 ||
           ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid());
}

}  // namespace tolvane::vision
