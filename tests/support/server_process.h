#pragma once
// A display server of the test's own (Xvfb, Weston) as a child process: its
// standard streams go to /dev/null, its environment is the test's with a
// few changes, and it is stopped (SIGTERM, by its id) with this object.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `arguments` (the first one the executable's path) with the
    // test's environment changed by `changes` (a none value removes the
    // variable). `keepOpen`, when given, is the one descriptor of the test
    // that reaches the server (Xvfb writes its display number there).
    // False when it could not be started.
    bool start(std::vector<std::string> arguments,
               const std::map<std::string, std::optional<std::string>>& changes = {},
               std::optional<int> keepOpen = std::nullopt);
    // Whether it is still running; reaps it once it has ended.
    bool running();

private:
    pid_t pid_ = -1;
};

// The path of the first of `candidates` that is an executable, or nothing.
std::optional<std::string> installedProgram(const std::vector<std::string>& candidates);

}  // namespace tolvane::test
