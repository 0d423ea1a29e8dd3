#pragma once
// This process's resident memory as the kernel counts it (/proc/self/status:
// VmRSS now, VmHWM the peak so far), for diagnostics and benchmarks.

#include <cstdint>
#include <optional>

namespace tolvane {

struct ProcessMemory {
    std::int64_t residentKiB = 0;
    std::int64_t peakResidentKiB = 0;
};

// None when /proc is not mounted or the figures are missing.
std::optional<ProcessMemory> currentProcessMemory();

}  // namespace tolvane
