#pragma once
// Runs the tolvane-upload command as a child process against the stand-in:
// a signed-in account (its token in the test keyring under an identifier of
// the test's own), bundle keys that aim the command at the stand-in, and
// folders of its own. Output (stdout and stderr) goes to a file.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "support/end_to_end_limits.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane::test {

std::filesystem::path uploadCommandPath();

struct CommandChild {
    pid_t pid = -1;
};

// Starts the command; `input` is written to its standard input.
// `fileSizeLimit` (bytes, 0: none) caps every file the command writes, as
// a full disk does: writes past it fail (SIGXFSZ is ignored).
CommandChild spawnUploadCommand(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment,
                                const std::filesystem::path& output, const std::string& input = {},
                                std::uint64_t fileSizeLimit = 0);
// Its exit status; -1 when it did not exit normally.
int waitForCommand(const CommandChild& child);
// A wait status as a shell reports it: the exit status, or 128 + the signal
// that ended the process.
int shellStatus(int waitStatus);
// The command's status as a shell reports it; a command that has not exited
// after `limit` (a hang, the fault under test) is killed and -2 returned.
int waitForCommandWithin(const CommandChild& child, std::chrono::seconds limit);
// Which of `children` exits first within `limit` (its index, its status as
// a shell reports it);
// index -1 when none did.
std::pair<int, int> waitForFirstOf(const std::vector<CommandChild>& children, std::chrono::seconds limit);

// The set-up every run of the command in one test shares.
class UploadCommandSetup {
public:
    // Writes the information file and the folders; `storeToken` keeps a
    // token the stand-in knows in the keyring. `replyLimitSeconds` is the
    // service's reply limit the command is told.
    UploadCommandSetup(StandinService& standin, const TempDir& dir, const std::string& name,
                       int replyLimitSeconds = kTestUploadReplySeconds);
    bool storeToken();
    const std::map<std::string, std::string>& environment() const { return environment_; }
    std::map<std::string, std::string>& environment() { return environment_; }
    // Runs the command to its end: exit status and output.
    int run(const std::vector<std::string>& arguments, std::string* output = nullptr, const std::string& input = {},
            std::uint64_t fileSizeLimit = 0);

private:
    StandinService& standin_;
    std::filesystem::path dir_;
    std::map<std::string, std::string> environment_;
    int runs_ = 0;
};

}  // namespace tolvane::test
