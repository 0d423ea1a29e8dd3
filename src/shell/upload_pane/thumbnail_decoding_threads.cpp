#include "shell/upload_pane/thumbnail_decoding_threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace tolvane::shell {

namespace {

constexpr int kMaxDecodingThreads = 4;

}  // namespace

int thumbnailDecodingThreads(int usableCores) { return std::clamp(usableCores / 2, 1, kMaxDecodingThreads); }

int usableCoreCount() {
    // The affinity, not the machine's count: a process confined to a few
    // cores (taskset, a container's cpuset) has only those to share.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

void lowerThisThreadsPriority() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

}  // namespace tolvane::shell
