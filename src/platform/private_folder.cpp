#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_paths.h"

namespace tolvane {

std::string checkPrivateFolder(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return dir.string() + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return dir.string() + " is a link, not a folder";
    if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a folder";
    if (info.st_uid != ::geteuid()) {
        return dir.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return dir.string() + " may be written by other users";
    return {};
}

std::string preparePrivateFolder(const std::filesystem::path& dir) {
    if (auto error = createPrivateDirectories(dir.parent_path())) {
        return dir.parent_path().string() + ": " + error.message();
    }
    // mkdir never follows a link in the last place, and an existing entry
    // (whoever made it) is left as it is for the checks to judge.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return dir.string() + ": cannot make the folder: " + std::strerror(errno);
    }
    return checkPrivateFolder(dir);
}

}  // namespace tolvane
