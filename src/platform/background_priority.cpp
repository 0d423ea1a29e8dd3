#include "platform/background_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvane {
namespace {

// <linux/ioprio.h> is not in every set of kernel headers; its values are
// the kernel's interface and fixed.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

}  // namespace

BackgroundPriority lowerThisThreadToBackground() {
    BackgroundPriority done;
    const auto thread = static_cast<id_t>(::gettid());
    // The nice value still counts under SCHED_IDLE for the I/O scheduler's
    // best-effort class and for anything that reads it (top, the desktop's
    // resource monitors).
    done.nice = ::setpriority(PRIO_PROCESS, thread, 19) == 0;
    const sched_param none{};
    done.idlePolicy = ::sched_setscheduler(static_cast<pid_t>(thread), SCHED_IDLE, &none) == 0;
    done.idleIo = ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(thread),
                            kIoprioClassIdle << kIoprioClassShift) == 0;
    return done;
}

}  // namespace tolvane
