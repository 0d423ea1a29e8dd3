#pragma once
// A program that is not ours holding a lock file: a child process that
// takes a flock on the file and keeps it until it is let go, writing
// nothing into it (whatever an earlier holder wrote stays there).

#include <sys/types.h>

#include <filesystem>

namespace tolvane::test {

class ForeignLockHolder {
public:
    explicit ForeignLockHolder(const std::filesystem::path& file);
    ~ForeignLockHolder();  // lets go: the child ends and is reaped
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    // Whether the child took the lock.
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;  // closed to let the child go
    bool holding_ = false;
};

// The number of a process that has ended: a child started and reaped.
pid_t endedProcessId();

}  // namespace tolvane::test
