/*
 * Starts a program in a child process with a changed environment and its output sent to a file,
 * then follows it until it ends. The constructor builds the environment and argument pointer
 * arrays in the parent before forking, so the child only opens the output file, redirects and
 * execs. running() polls the child without blocking and caches its exit status on the first sign
 * of its end; waitForExit() polls it every 50 ms up to a deadline. The destructor kills and reaps
 * only a child not yet seen to end.
 */
#include "support/started_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <thread>

#include "support/exec_arguments.h"

namespace tolvane::test {

StartedProgram::StartedProgram(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, const char*>>& changes,
                               const std::filesystem::path& output) {
    std::map<std::string, std::optional<std::string>> changed;
    for (const auto& [name, value] : changes) {
        changed[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::vector<std::string> environment = environmentWith(changed);
    std::vector<char*> envp = execPointers(environment);
    std::vector<std::string> arguments = argv;
    std::vector<char*> argp = execPointers(arguments);
    // A failed fork leaves pid_ at -1, so started() is false and the destructor does nothing.
    pid_ = fork();
    if (pid_ == 0) {
        // If the output file cannot be opened, the child keeps the parent's standard output and
        // error.
        FILE* log = std::fopen(output.c_str(), "w");
        if (log) {
            dup2(fileno(log), STDOUT_FILENO);
            dup2(fileno(log), STDERR_FILENO);
        }
        // execve does no PATH search: argv[0] must be the program's path.
        execve(argp[0], argp.data(), envp.data());
        // Reached only when exec fails; _exit skips exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
}

StartedProgram::~StartedProgram() {
    // A child already reaped is not signalled again, since its pid may by then belong to another
    // process.
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool StartedProgram::running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    ended_ = true;
    // A normal exit gives its code (exit(3) gives 3); death by a signal, such as the destructor's
    // SIGKILL, gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int StartedProgram::waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // -1 also when the deadline passes first; the program keeps running until the object goes.
    return ended_ ? status_ : -1;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace tolvane::test
