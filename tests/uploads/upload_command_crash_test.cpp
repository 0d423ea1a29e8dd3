// The upload command killed with SIGKILL at random moments and started
// again each time: at the end every file is on the stand-in exactly once
// (a file it already had comes back as a duplicate, never as a second
// copy) and every row ended as success or duplicate.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/files/md5_digest.h"
#include "standin/routes_duplicates_presets.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"
#include "standin/routes_upload.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kCommand = std::filesystem::path(TOLVANE_BINARY_DIR) / "src/app/upload_command/tolvane-upload";

// A started command: its process id and where its output goes.
struct Child {
    pid_t pid = -1;
};

Child spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output, const std::string& input = {}) {
    // Everything the child needs is made before fork: between fork and exec
    // the child of a threaded process may only make async-signal-safe calls
    // (an allocation there can wait for ever on a lock another thread held).
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.count(text.substr(0, text.find('=')))) environmentTexts.push_back(text);
    }
    for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kCommand.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int inputPipe[2] = {-1, -1};
    if (pipe(inputPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inputPipe[0], STDIN_FILENO);
        close(inputPipe[0]);
        close(inputPipe[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execve(kCommand.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inputPipe[0]);
    if (!input.empty()) (void)!write(inputPipe[1], input.data(), input.size());
    close(inputPipe[1]);
    return {pid};
}

int waitFor(const Child& child) {
    int status = 0;
    if (waitpid(child.pid, &status, 0) != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UploadCommandCrash, KilledAtRandomMomentsEveryFileArrivesExactlyOnce) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(kCommand)) << kCommand;

    test::StandinService standin;
    test::TempDir dir;
    standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");

    // The command runs with the bundle keys that aim it at the stand-in, an
    // identifier of its own for its secret store item, and its own folders.
    const auto [token, secret] = standin.server().issueToken();
    nlohmann::json keys = mainBundle().keys();
    keys["CFBundleIdentifier"] = "com.tolvane.test.uploadcrash." + std::to_string(getpid());
    const auto info = dir / "Info.json";
    std::ofstream(info) << keys.dump();
    std::filesystem::create_directories(dir / "xdg");
    const std::map<std::string, std::string> environment{
        {"TOLVANE_BUNDLE_INFO", info.string()},
        {"TOLVANE_LOG_SINK", "file"},
        {"TOLVANE_LOG_LEVEL", "error"},
        {"XDG_DATA_HOME", (dir / "xdg").string()},
        {"XDG_CACHE_HOME", (dir / "xdg").string()},
        {"XDG_CONFIG_HOME", (dir / "xdg").string()},
    };
    ASSERT_EQ(waitFor(spawn({"--store-token"}, environment, dir / "token.log", token + " " + secret + "\n")), 0);

    constexpr int kFiles = 300;
    constexpr int kKills = 20;
    std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                       "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                       "--assume-online"};
    std::set<std::string> digests;
    std::mt19937 random(std::random_device{}());
    std::filesystem::create_directories(dir / "photos");
    for (int i = 0; i < kFiles; ++i) {
        const auto path = dir / "photos" / ("p" + std::to_string(i) + ".jpg");
        std::string content(512 + random() % 4096, '\0');
        for (auto& byte : content) byte = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << content;
        arguments.push_back(path.string());
        digests.insert(md5HexDigest(path));
    }
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kFiles));

    // Kill moments spread over a whole run (one run takes a few seconds).
    std::uniform_int_distribution<int> moment(20, 1500);
    int killed = 0;
    for (int round = 0; round < kKills; ++round) {
        Child child = spawn(arguments, environment, dir / "run.log");
        ASSERT_GT(child.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        if (kill(child.pid, SIGKILL) == 0) ++killed;
        waitFor(child);
    }
    const auto last = spawn(arguments, environment, dir / "final.log");
    const int exitCode = waitFor(last);

    std::ifstream finalLog(dir / "final.log");
    std::string summary;
    for (std::string line; std::getline(finalLog, line);) {
        if (line.rfind("summary", 0) == 0) summary = line;
    }
    const auto received = standin::uploadArea(standin.server())->received();
    const int putsTotal = static_cast<int>(received.size());
    std::map<std::string, int> copies;
    for (const auto& upload : received) {
        if (upload.complete) ++copies[upload.md5];
    }
    int onceOnly = 0;
    int more = 0;
    int missing = 0;
    for (const auto& digest : digests) {
        const int count = copies[digest];
        if (count == 1) ++onceOnly;
        else if (count == 0) ++missing;
        else ++more;
    }
    std::printf("crash test: %d files, %d kills, final exit %d, %d PUT requests, stored once %d, twice or more %d, "
                "missing %d\n%s\n",
                kFiles, killed, exitCode, putsTotal, onceOnly, more, missing, summary.c_str());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(onceOnly, kFiles);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_NE(summary.find("total=300"), std::string::npos) << summary;
    EXPECT_NE(summary.find("error=0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("other=0"), std::string::npos) << summary;
}

}  // namespace
}  // namespace tolvane
