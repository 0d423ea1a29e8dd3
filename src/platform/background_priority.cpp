#include "platform/background_priority.h"

#include <cerrno>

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

int thisThreadNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

bool lowerThisThreadToUtility() {
    // Never raised: an unprivileged thread could not raise it back anyway.
    const auto thread = static_cast<pid_t>(::gettid());
    if (::sched_getscheduler(thread) == SCHED_OTHER) {
        const sched_param none{};
        ::sched_setscheduler(thread, SCHED_BATCH, &none);  // a refusal leaves the nice value to do it
    }
    if (thisThreadNice() >= kUtilityNice) return true;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kUtilityNice) == 0;
}

}  // namespace tolvane
