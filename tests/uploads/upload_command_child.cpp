#include "uploads/upload_command_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/bundle_info.h"
#include "support/end_to_end_limits.h"

namespace tolvane::test {

std::filesystem::path uploadCommandPath() {
    return std::filesystem::path(TOLVANE_BINARY_DIR) / "src/programs/upload_command/tolvane-upload";
}

CommandChild spawnUploadCommand(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment,
                                const std::filesystem::path& output, const std::string& input,
                                std::uint64_t fileSizeLimit) {
    // Everything the child needs is made before fork: between fork and exec
    // the child of a threaded process may only make async-signal-safe calls
    // (an allocation there can wait for ever on a lock another thread held).
    const auto command = uploadCommandPath();
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.count(text.substr(0, text.find('=')))) environmentTexts.push_back(text);
    }
    for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentTexts{command.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentTexts) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int inputPipe[2] = {-1, -1};
    if (pipe(inputPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (fileSizeLimit > 0) {
            // Both calls are plain system calls, safe between fork and exec;
            // an ignored signal stays ignored across exec.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        // The signals that ask a program to end reach the command as they
        // would from a terminal, however the test itself was started (a
        // job in the background ignores SIGINT, and its children with it).
        for (int ending : {SIGTERM, SIGINT, SIGHUP}) signal(ending, SIG_DFL);
        dup2(inputPipe[0], STDIN_FILENO);
        close(inputPipe[0]);
        close(inputPipe[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(inputPipe[0]);
    if (!input.empty()) (void)!write(inputPipe[1], input.data(), input.size());
    close(inputPipe[1]);
    return {pid};
}

int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int waitForCommand(const CommandChild& child) {
    int status = 0;
    if (child.pid <= 0 || waitpid(child.pid, &status, 0) != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForCommandWithin(const CommandChild& child, std::chrono::seconds limit) {
    auto [index, status] = waitForFirstOf({child}, limit);
    if (index == 0) return status;
    kill(child.pid, SIGKILL);
    waitForCommand(child);
    return -2;
}

std::pair<int, int> waitForFirstOf(const std::vector<CommandChild>& children, std::chrono::seconds limit) {
    // Polled: waitpid cannot wait for one of a set with a bound.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            if (children[i].pid > 0 && waitpid(children[i].pid, &status, WNOHANG) == children[i].pid) {
                return {static_cast<int>(i), shellStatus(status)};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {-1, -1};
}

UploadCommandSetup::UploadCommandSetup(StandinService& standin, const TempDir& dir, const std::string& name,
                                       int replyLimitSeconds)
    : standin_(standin), dir_(dir.path()) {
    // An identifier of its own for its secret store item: tests run in
    // parallel on one keyring.
    nlohmann::json keys = mainBundle().keys();
    keys["CFBundleIdentifier"] = "com.tolvane.test." + name + "." + std::to_string(getpid());
    // The service's reply limit: a stopped transfer whose host took its
    // whole body is held that long.
    keys["UploadReplyTimeout"] = replyLimitSeconds;
    const auto info = dir_ / "Info.json";
    std::ofstream(info) << keys.dump();
    std::filesystem::create_directories(dir_ / "xdg");
    environment_ = {
        {"TOLVANE_BUNDLE_INFO", info.string()},
        {"TOLVANE_LOG_SINK", "file"},
        {"TOLVANE_LOG_LEVEL", "error"},
        {"XDG_DATA_HOME", (dir_ / "xdg").string()},
        {"XDG_CACHE_HOME", (dir_ / "xdg").string()},
        {"XDG_CONFIG_HOME", (dir_ / "xdg").string()},
        {"XDG_STATE_HOME", (dir_ / "xdg").string()},
    };
}

bool UploadCommandSetup::storeToken() {
    const auto [token, secret] = standin_.server().issueToken();
    return run({"--store-token"}, nullptr, token + " " + secret + "\n") == 0;
}

int UploadCommandSetup::run(const std::vector<std::string>& arguments, std::string* output, const std::string& input,
                            std::uint64_t fileSizeLimit) {
    const auto log = dir_ / ("command-" + std::to_string(++runs_) + ".log");
    const int status = waitForCommand(spawnUploadCommand(arguments, environment_, log, input, fileSizeLimit));
    if (output) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return status;
}

}  // namespace tolvane::test
