#pragma once
// A program an end-to-end test starts from outside, as the desktop would
// (the application, the upload command): this process's environment
// changed by `changes` (a value of nullptr removes the variable), its
// standard output and error to `output`; killed and reaped with the object
// unless it ended by itself.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

class StartedProgram {
public:
    StartedProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, const char*>>& changes,
                   const std::filesystem::path& output);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once it ended by itself within `limit`; -1 otherwise.
    int waitForExit(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// All of a file such a program wrote (its output, its log); empty when it
// wrote none.
std::string readText(const std::filesystem::path& path);

}  // namespace tolvane::test
