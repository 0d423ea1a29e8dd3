#include "platform/ownership_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolvane {

namespace {

// The holder's words, read back from the lock file: only a number and a
// short plain name are believed; anything else is "another process".
std::string describeHolder(int fd) {
    char buffer[128] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto space = text.find(' ');
    const auto end = text.find('\n');
    if (space == std::string::npos || space == 0 || space > 10 || end == std::string::npos || end <= space + 1) {
        return "another process";
    }
    const std::string pid = text.substr(0, space);
    const std::string program = text.substr(space + 1, end - space - 1);
    for (char c : pid) {
        if (c < '0' || c > '9') return "another process";
    }
    for (char c : program) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return "process " + pid;
    }
    return "process " + pid + " (" + program + ")";
}

}  // namespace

OwnershipLock::~OwnershipLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

std::filesystem::path OwnershipLock::lockFileFor(const std::filesystem::path& storeFile) {
    return std::filesystem::path(storeFile.string() + ".lock");
}

OwnershipLock::Attempt OwnershipLock::acquire(const std::filesystem::path& lockFile, std::string_view program) {
    Attempt attempt;
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        attempt.error = std::error_code(errno, std::generic_category());
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            attempt.holder = describeHolder(fd);
        } else {
            attempt.error = std::error_code(error, std::generic_category());
        }
        ::close(fd);
        return attempt;
    }
    ::fchmod(fd, 0600);  // also a file an older run left wider open
    const std::string text = std::to_string(::getpid()) + " " + std::string(program) + "\n";
    // Who holds it is only a courtesy to the next start: a failed write
    // changes nothing about the lock.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
    attempt.lock.reset(new OwnershipLock(fd));
    return attempt;
}

}  // namespace tolvane
