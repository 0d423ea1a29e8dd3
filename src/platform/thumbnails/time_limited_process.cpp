#include "platform/thumbnails/time_limited_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tolvane {

namespace {

// What the alarm and the waiting thread share: the group may be killed
// only while its leader is unreaped, so its id cannot name another group.
struct Watch {
    std::mutex mutex;
    pid_t group = 0;
    bool reaping = false;
    bool killed = false;
};

class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        for (int fd : {0, 1, 2}) {
            posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t defaults;
        sigfillset(&defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

ProcessOutcome runWithTimeLimit(const std::vector<std::string>& arguments, std::chrono::nanoseconds limit, Clock& clock) {
    ProcessOutcome outcome;
    if (arguments.empty() || arguments.front().empty()) return outcome;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnSettings settings;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], settings.actions(), settings.attributes(), argv.data(), environ) != 0) return outcome;

    auto watch = std::make_shared<Watch>();
    watch->group = pid;
    const auto alarm = clock.callAt(clock.monotonicNow() + limit, [watch] {
        std::lock_guard lock(watch->mutex);
        if (watch->reaping) return;
        watch->killed = true;
        ::kill(-watch->group, SIGKILL);
    });
    // Wait for the end but leave the leader unreaped until the alarm can no
    // longer kill its group.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(watch->mutex);
        watch->reaping = true;
        // Helpers the program left behind in its group go with it.
        ::kill(-pid, SIGKILL);
    }
    clock.cancel(alarm);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (watch->killed) {
        outcome.kind = ProcessOutcome::Kind::killedOnTimeLimit;
    } else if (WIFEXITED(status)) {
        outcome.kind = ProcessOutcome::Kind::exited;
        outcome.exitStatus = WEXITSTATUS(status);
    } else {
        outcome.kind = ProcessOutcome::Kind::endedBySignal;
    }
    return outcome;
}

}  // namespace tolvane
