// Work nobody waits for runs on threads lowered to the background (nice
// 19, SCHED_IDLE, idle I/O class) while its caller waits and keeps its own
// priority.
#include "platform/background_threads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>

namespace tolvane {
namespace {

// This is the I/O scheduling class that ioprio_get reports, once shifted down, for a thread in the
// idle class.
constexpr int kIdleIoClass = 3;

struct Priority {
    int nice = 0;
    int policy = 0;
    int ioClass = 0;
    bool operator==(const Priority&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Priority& priority) {
    return out << "nice " << priority.nice << ", policy " << priority.policy << ", I/O class " << priority.ioClass;
}

// Reads the calling thread's nice value, scheduling policy and I/O class. errno is cleared first
// because getpriority may return -1 as a real nice value.
Priority thisThreadsPriority() {
    const pid_t thread = ::gettid();
    errno = 0;
    // Given a thread id, IOPRIO_WHO_PROCESS asks about that one thread. The class sits above the
    // low 13 bits of the result, and a failed call gives -1.
    const long io = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, thread);
    return {::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), ::sched_getscheduler(thread),
            io < 0 ? -1 : static_cast<int>(io >> 13)};
}

TEST(BackgroundThreadsTest, WorkRunsOnALoweredThreadWhileItsCallerKeepsItsPriority) {
    // With two threads, each of the three rounds may land on either one, and each must be lowered.
    BackgroundThreads threads("background-threads-test", 2);
    const Priority before = thisThreadsPriority();
    for (int round = 0; round < 3; ++round) {
        // The work reports its own thread id and priority, as seen from inside the worker thread.
        const auto [thread, priority] = threads.run([] { return std::pair{::gettid(), thisThreadsPriority()}; });
        EXPECT_NE(thread, ::gettid());
        EXPECT_EQ(priority, (Priority{19, SCHED_IDLE, kIdleIoClass}));
    }
    // The caller's priority must be unchanged after waiting three times.
    EXPECT_EQ(thisThreadsPriority(), before);
}

TEST(BackgroundThreadsTest, TheCallerGetsWhatTheWorkReturnsOrThrows) {
    BackgroundThreads threads("background-threads-test", 1);
    EXPECT_EQ(threads.run([] { return std::string("found"); }), "found");
    // run rethrows in the caller whatever the work threw.
    EXPECT_THROW(threads.run([]() -> int { throw std::runtime_error("engine failed"); }), std::runtime_error);
    EXPECT_EQ(threads.run([] { return 7; }), 7);  // the thread goes on after a throw
}

}  // namespace
}  // namespace tolvane
