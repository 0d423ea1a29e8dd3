#include "platform/thumbnails/time_limited_process.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/wait.h>

#include "platform/child_spawn.h"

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

}  // namespace

ProcessOutcome runWithTimeLimit(const std::vector<std::string>& arguments, std::chrono::nanoseconds limit, Clock& clock) {
    ProcessOutcome outcome;
    if (arguments.empty() || arguments.front().empty()) return outcome;
    const std::vector<char*> argv = execArray(arguments);
    ChildSpawnPlan plan;
    plan.ownProcessGroup = true;
    const ChildSpawnSettings settings(plan);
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
