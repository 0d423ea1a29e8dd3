/*
 * Refuses a worker program unless neither its folder nor the program itself can be changed by
 * another user, and gives the refusal as a sentence (empty when it may run). The folder is checked
 * by path, and the program through a descriptor opened without following a link, so its own mode
 * and owner are the ones checked.
 */
#include "vision/worker/worker_program_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vision/others_may_change.h"

namespace tolvane::vision::worker {

std::string checkWorkerProgram(const std::filesystem::path& program) {
    struct stat folder {};
    // A parent that cannot be stat'ed, or that is no directory, gets the same refusal as one
    // another user may change.
    if (::stat(program.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || othersMayChange(folder)) {
        return fmt::format("The picture worker {} lies in a folder another user may change; it is not run",
                           program.string());
    }
    // Never through a link another user could turn, never blocking on a FIFO.
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return fmt::format("The picture worker {} cannot be read: {}", program.string(), std::strerror(errno));
    }
    struct stat status {};
    // The descriptor is closed before the result is looked at, so it is released whichever way the
    // check goes.
    const bool known = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!known || !S_ISREG(status.st_mode) || othersMayChange(status)) {
        return fmt::format("The picture worker {} is no file of this user's or the system's; it is not run",
                           program.string());
    }
    return {};
}

}  // namespace tolvane::vision::worker
