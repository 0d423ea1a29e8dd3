#pragma once
// Runs this test executable again as a child process, for tests that need a
// fresh process: a value read back after a restart, or an environment that
// libraries read once per process (the D-Bus session address).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tolvane::test {

struct ChildResult {
    int exitCode = -1;    // -1 when the child did not exit normally
    std::string output;   // what it wrote to stdout
};

// Runs the test named `testName` ("Suite.Name", disabled ones included) in a
// child process. `environment` adds or replaces variables (a none value
// removes one); everything else is inherited.
ChildResult runTestInChild(const std::string& testName,
                           const std::map<std::string, std::optional<std::string>>& environment);

// A child that runs on while the test reads its output line by line, and
// that the test may kill at any moment (crash tests).
class RunningChild {
public:
    // Starts the test `testName` as runTestInChild does, without waiting.
    RunningChild(const std::string& testName, const std::map<std::string, std::optional<std::string>>& environment);
    ~RunningChild();  // kills and reaps a child still running
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next complete line of its stdout (without the newline); nothing
    // when none arrives within `timeout` or the output has ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Whether its stdout has closed (it ended, or crashed) and every line
    // was read.
    bool outputEnded() const { return output_ < 0 && buffer_.find('\n') == std::string::npos; }
    // Sends SIGKILL and reaps the child; the lines it wrote before stay
    // readable.
    void kill();
    // Waits for the child to end; its exit status, -1 when it did not exit
    // normally.
    int wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int status_ = -1;
};

}  // namespace tolvane::test
