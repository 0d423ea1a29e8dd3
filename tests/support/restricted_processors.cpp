/*
 * Runs a callable in a forked child pinned to the first N processors of this process's affinity
 * mask and returns the child's exit code, so a test can see what code that sizes itself by usable
 * processors picks under a narrower mask.
 */
#include "support/restricted_processors.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace tolvane::test {

std::optional<int> exitCodeOnProcessors(int processors, const std::function<int()>& body) {
    cpu_set_t all;
    CPU_ZERO(&all);
    // A process with fewer processors than asked for yields nothing, and this is not a test
    // failure.
    if (sched_getaffinity(0, sizeof(all), &all) != 0 || CPU_COUNT(&all) < processors) return std::nullopt;
    cpu_set_t some;
    CPU_ZERO(&some);
    // Keeps the lowest-numbered processors that are set; e.g. with processors 2, 5 and 7 usable
    // and 2 asked for, the child gets 2 and 5.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < processors; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++kept;
        }
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return std::nullopt;
    }
    if (child == 0) {
        if (sched_setaffinity(0, sizeof(some), &some) != 0) ::_exit(255);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 255 stands for a failed affinity change, so a body whose result has 255 as its low
    // byte also reads as not run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        ADD_FAILURE() << "the restricted child did not run to its end (status " << status << ")";
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace tolvane::test
