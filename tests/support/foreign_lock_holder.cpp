/*
 * Starts a child process that opens the given file, creating it if needed, and tries once to take
 * an exclusive non-blocking flock on it. The child reports the outcome over one pipe, then blocks
 * on a second pipe until the parent closes its end; the destructor closes that end and reaps the
 * child. endedProcessId forks a child that exits at once and reaps it, yielding the number of a
 * process that has ended.
 */
#include "support/foreign_lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {

ForeignLockHolder::ForeignLockHolder(const std::filesystem::path& file) {
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    // Both pipes are close-on-exec, so a program the test starts later does not inherit them.
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string path = file.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only system calls from here: the test process may have threads.
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // took is 1 only when the open succeeded and the lock was granted at once; otherwise 0 is
        // reported.
        const char took = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        (void)!::write(ready[1], &took, 1);
        char ignored = 0;
        // The loop ends when read returns 0 because the parent closed release_, or returns -1 on
        // an error; the lock is held until then.
        while (::read(release[0], &ignored, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char took = 0;
    // If fork failed, pid_ is -1 and the read is skipped, so holding_ stays false.
    holding_ = pid_ > 0 && ::read(ready[0], &took, 1) == 1 && took == 1;
    ::close(ready[0]);
}

ForeignLockHolder::~ForeignLockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

pid_t endedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return child;
}

}  // namespace tolvane::test
