#include "platform/ownership_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tolvane {

namespace {

// Whether process `pid` holds a flock on the file `inode` now, as the
// kernel's lock table says (/proc/locks: "1: FLOCK  ADVISORY  WRITE <pid>
// <major>:<minor>:<inode> 0 EOF"). The device is not compared: on some file
// systems (btrfs subvolumes) stat's device is not the one the table shows.
// A process that has ended holds nothing; the table is read at most so far.
bool holdsFlock(long pid, ino_t inode) {
    std::FILE* table = std::fopen("/proc/locks", "re");
    if (table == nullptr) return false;
    bool held = false;
    char line[256];
    for (int lines = 0; lines < 100000 && !held && std::fgets(line, sizeof line, table) != nullptr; ++lines) {
        char kind[16] = {}, blocked[4] = {};
        long holder = 0;
        unsigned long long fileInode = 0;
        // A waiter's line has "->" before its kind: it holds nothing.
        if (std::sscanf(line, "%*[^:]: %3s", blocked) == 1 && std::strcmp(blocked, "->") == 0) continue;
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %ld %*x:%*x:%llu", kind, &holder, &fileInode) != 3) continue;
        held = std::strcmp(kind, "FLOCK") == 0 && holder == pid && fileInode == static_cast<unsigned long long>(inode);
    }
    std::fclose(table);
    return held;
}

// The holder's words, read back from the lock file: only a number and a
// short plain name are believed, and only of a process that holds the lock
// now. The text outlives its writer (a crashed holder leaves it, and a
// program that is not ours may take the lock without writing), so a
// process named there may have ended long ago: anything else is "another
// program".
std::string describeHolder(int fd, long& pidOut, std::string& programOut) {
    char buffer[128] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto space = text.find(' ');
    const auto end = text.find('\n');
    if (space == std::string::npos || space == 0 || space > 10 || end == std::string::npos || end <= space + 1) {
        return "another program";
    }
    const std::string pid = text.substr(0, space);
    const std::string program = text.substr(space + 1, end - space - 1);
    for (char c : pid) {
        if (c < '0' || c > '9') return "another program";
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !holdsFlock(std::stol(pid), info.st_ino)) return "another program";
    for (char c : program) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return "process " + pid;
    }
    pidOut = std::stol(pid);
    programOut = program;
    return "process " + pid + " (" + program + ")";
}

// Why an entry that is not a usable lock file was refused, from its own
// lstat (what open() says of a link, "too many levels of symbolic links",
// tells a person nothing).
std::string describeRefusedEntry(const std::filesystem::path& lockFile, int openError) {
    struct stat info {};
    if (::lstat(lockFile.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return "it is a link, not a file of its own";
        if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
        if (!S_ISREG(info.st_mode)) return "it is not a regular file";
        if (info.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    return std::strerror(openError);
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
    // O_NONBLOCK: a fifo or device planted in its place must not hold the
    // start in open(); fstat below refuses it.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        attempt.error = std::error_code(error, std::generic_category());
        attempt.reason = describeRefusedEntry(lockFile, error);
        return attempt;
    }
    // What was opened, not what the name points to now: a regular file of
    // this user's. A file of another user (root may open it) could be
    // shared with, or removed by, someone else, and so is no lock of ours.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        const int error = errno;
        ::close(fd);
        if (info.st_mode != 0 && !S_ISREG(info.st_mode)) {
            attempt.error = std::make_error_code(std::errc::invalid_argument);
            attempt.reason = "it is not a regular file";
        } else if (info.st_mode != 0) {
            attempt.error = std::make_error_code(std::errc::operation_not_permitted);
            attempt.reason = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
        } else {
            attempt.error = std::error_code(error, std::generic_category());
            attempt.reason = std::strerror(error);
        }
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            attempt.holder = describeHolder(fd, attempt.holderPid, attempt.holderProgram);
        } else {
            attempt.error = std::error_code(error, std::generic_category());
            attempt.reason = std::strerror(error);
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
