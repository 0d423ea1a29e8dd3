/*
 * Runs one child program with its standard streams on /dev/null and an edited environment. The
 * object holds the child's pid. running() reaps the child without blocking and forgets the pid
 * once it has ended, and the destructor sends SIGTERM and waits only for a child it still holds.
 */
#include "support/server_process.h"

#include "support/exec_arguments.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::test {

std::optional<std::string> installedProgram(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        // X_OK tests execute permission; candidates are tried in order, so earlier ones are
        // preferred.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool ServerProcess::start(std::vector<std::string> arguments,
                          const std::map<std::string, std::optional<std::string>>& changes,
                          std::optional<int> keepOpen) {
    // Everything is prepared before fork: after it, only async-signal-safe
    // calls until exec.
    auto variables = environmentWith(changes);
    auto argv = execPointers(arguments);
    auto envp = execPointers(variables);
    const pid_t child = ::fork();
    if (child == 0) {
        // Clearing the close-on-exec flag in the child alone lets this descriptor survive execve
        // while the parent's copy keeps its flags.
        if (keepOpen) ::fcntl(*keepOpen, F_SETFD, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (child < 0) return false;
    pid_ = child;
    return true;
}

bool ServerProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // waitpid returns 0 while the child runs, and an error also counts as running; only the
    // child's pid means it ended and has now been reaped.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Retrying on EINTR keeps a signal from leaving the child unreaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tolvane::test
