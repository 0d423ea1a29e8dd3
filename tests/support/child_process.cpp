/*
 * Starts this same executable again with a gtest filter that names one test, either waiting for it
 * to end and collecting all its stdout (runTestInChild) or leaving it running (RunningChild) so
 * the test reads its lines as they come. Both build argv and envp before fork; the child points
 * stdout at a pipe's write end and execs, and the parent keeps only the read end. RunningChild
 * keeps partial reads in buffer_ and hands out whole lines. kill and the destructor reap through
 * wait, which records the status once in status_.
 */
#include "support/child_process.h"

#include "support/exec_arguments.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace tolvane::test {

namespace {
// Reads the link /proc gives for this process's executable; empty when it cannot be read. readlink
// writes no ending NUL, so the returned length bounds the string.
std::string selfExecutable() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

// The child runs the one test it is named; a shard of the parent's run
// would filter that test out.
bool shardVariable(const std::string& name) {
    return name.starts_with("GTEST_SHARD") || name == "GTEST_TOTAL_SHARDS";
}

// Every GTEST_SHARD* variable and GTEST_TOTAL_SHARDS are dropped from the inherited environment
// before `changes` are applied.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    return environmentWith(changes, &shardVariable);
}
}  // namespace

ChildResult runTestInChild(const std::string& testName,
                           const std::map<std::string, std::optional<std::string>>& environment) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> arguments{selfExecutable(), "--gtest_filter=" + testName,
                                       "--gtest_also_run_disabled_tests"};
    auto variables = childEnvironment(environment);
    auto argv = execPointers(arguments);
    auto envp = execPointers(variables);

    int pipeEnds[2];
    // On a failed pipe or fork the result keeps exitCode -1 and empty output.
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    // In the child, stdout becomes the pipe's write end and both original ends are closed; 127 is
    // the status when execve returns.
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ChildResult result;
    char buffer[4096];
    // End of file comes only once every holder of the write end has closed it, which is why the
    // parent closed its copy first. EINTR retries the read; any other error stops it.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof(buffer));
        if (count > 0) {
            result.output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // Reaps the child after its output ends, retrying when a signal interrupts waitpid; a child
    // ended by a signal leaves exitCode at -1.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

RunningChild::RunningChild(const std::string& testName,
                           const std::map<std::string, std::optional<std::string>>& environment) {
    std::vector<std::string> arguments{selfExecutable(), "--gtest_filter=" + testName,
                                       "--gtest_also_run_disabled_tests"};
    auto variables = childEnvironment(environment);
    auto argv = execPointers(arguments);
    auto envp = execPointers(variables);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return;
    }
    if (child == 0) {
        // The signals that ask a program to end reach the application as
        // they would on a desktop, however the test was started (a job in
        // the background ignores SIGINT, and its children with it).
        for (int ending : {SIGTERM, SIGINT, SIGHUP}) ::signal(ending, SIG_DFL);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // pid_ is set only here, so started() is false after any failure above.
    pid_ = child;
    output_ = pipeEnds[0];
}

RunningChild::~RunningChild() {
    kill();
    if (output_ >= 0) ::close(output_);
}

std::optional<std::string> RunningChild::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A buffered line is returned before anything new is read, so lines written before the
        // output closed or the child was killed still come out.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // With the pipe closed and no newline left, a trailing piece without one stays in buffer_
        // and is never returned.
        if (output_ < 0) return std::nullopt;
        // The wait shrinks across loops: a 500 ms timeout with 300 ms spent on a partial chunk
        // leaves 200 ms for the next poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd waiting{output_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero from poll means the time ran out; an error other than EINTR also ends with none.
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t count = ::read(output_, chunk, sizeof(chunk));
        // A read of zero bytes is end of file; it and errors other than EINTR close the pipe.
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            ::close(output_);
            output_ = -1;  // the output has ended
        }
    }
}

void RunningChild::kill() {
    // Nothing to do for a child never started or already reaped; otherwise wait reaps it after the
    // signal.
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    wait();
}

int RunningChild::wait() {
    if (pid_ <= 0) return -1;
    // Reaps at most once, since a second waitpid on the same pid would fail; later calls return
    // the kept status_.
    if (!ended_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

}  // namespace tolvane::test
