#include "platform/usable_processors.h"

#include <sched.h>

#include <cerrno>

#include <algorithm>
#include <thread>

namespace tolvane {

unsigned usableProcessorCount() {
    // The mask is sized for the processors the kernel may number: a fixed
    // cpu_set_t holds 1024, and sched_getaffinity refuses a mask smaller
    // than the kernel's (EINVAL), so a larger one is tried on that refusal.
    for (int processors = CPU_SETSIZE; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const int read = sched_getaffinity(0, size, set);
        const int count = read == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read == 0) return static_cast<unsigned>(std::max(count, 1));
        if (errno != EINVAL) break;
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace tolvane
