#include "platform/background_threads.h"

#include <algorithm>
#include <mutex>

#include "platform/background_priority.h"
#include "platform/system_log.h"

namespace tolvane {

BackgroundThreads::BackgroundThreads(std::string label, std::size_t threads)
    : executor_(std::make_unique<ConcurrentExecutor>(std::move(label), std::max<std::size_t>(threads, 1))) {}

// Once per thread; the executor's threads do nothing else, so they stay
// lowered for good (an unprivileged thread cannot raise itself again).
bool BackgroundThreads::lowerThisThreadOnce() {
    thread_local bool lowered = false;
    if (lowered) return true;
    lowered = true;
    const auto done = lowerThisThreadToBackground();
    return done.nice && done.idlePolicy && done.idleIo;
}

void BackgroundThreads::logPartlyLowered() {
    static std::once_flag logged;
    std::call_once(logged, [] {
        systemLogGeneral(LogLevel::info,
                         "Background work runs at part of its lowered priority only (nice 19, SCHED_IDLE, idle I/O): "
                         "the system refused the rest.");
    });
}

}  // namespace tolvane
