/*
 * Decoding gets half the usable cores, clamped to one through four (seven cores give three); each
 * thread sets its nice value to 10 once, via a thread-local flag.
 */
#include "shell/upload_pane/thumbnail_decoding_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace tolvane::shell {

namespace {

constexpr int kMaxDecodingThreads = 4;

}  // namespace

int thumbnailDecodingThreads(int usableCores) { return std::clamp(usableCores / 2, 1, kMaxDecodingThreads); }

void lowerThisThreadsPriority() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

}  // namespace tolvane::shell
