#include "platform/allocator_tuning.h"

#include <malloc.h>

#include <mutex>

namespace tolvane {

namespace {
constexpr int kMapThresholdBytes = 1 << 20;
constexpr int kTrimThresholdBytes = 2 << 20;  // twice the map threshold, as glibc's own adaptive rule keeps them
}  // namespace

void keepFreedMemoryForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only a matter of speed: an allocator that refuses (a sanitizer's
        // does) keeps its own behaviour.
        (void)::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
        (void)::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    });
}

}  // namespace tolvane
