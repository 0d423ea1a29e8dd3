#include "platform/allocator_tuning.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace tolvane {

namespace {
constexpr int kMapThresholdBytes = 1 << 20;
constexpr int kTrimThresholdBytes = 2 << 20;  // twice the map threshold, as glibc's own adaptive rule keeps them

// True when the colon-separated GLIBC_TUNABLES list names `tunable`.
bool namesTunable(const char* tunables, std::string_view tunable) {
    if (!tunables) return false;
    std::string_view rest(tunables);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (entry.substr(0, entry.find('=')) == tunable) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}
}  // namespace

AllocatorTuning allocatorTuningFor(const char* mapThresholdVariable, const char* trimThresholdVariable,
                                   const char* glibcTunables) {
    AllocatorTuning tuning;
    tuning.mapThreshold = !mapThresholdVariable && !namesTunable(glibcTunables, "glibc.malloc.mmap_threshold");
    tuning.trimThreshold = !trimThresholdVariable && !namesTunable(glibcTunables, "glibc.malloc.trim_threshold");
    return tuning;
}

AllocatorTuning keepFreedMemoryForReuse() {
    // Once, in main() before any thread starts (see the header): a static
    // initialiser is enough, no lock is needed to keep it single.
    static const AllocatorTuning applied = [] {
        const AllocatorTuning tuning = allocatorTuningFor(
            std::getenv("MALLOC_MMAP_THRESHOLD_"), std::getenv("MALLOC_TRIM_THRESHOLD_"), std::getenv("GLIBC_TUNABLES"));
        // Only a matter of speed: an allocator that refuses (a sanitizer's
        // does) keeps its own behaviour.
        if (tuning.mapThreshold) (void)::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
        if (tuning.trimThreshold) (void)::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
        return tuning;
    }();
    return applied;
}

void returnFreedMemoryToTheSystem() { (void)::malloc_trim(0); }

}  // namespace tolvane
