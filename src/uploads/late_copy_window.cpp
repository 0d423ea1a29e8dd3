/*
 * Computes the late-copy window: the base allowance plus the seconds needed to read the bytes in
 * flight at the slowest rate.
 */
#include "uploads/late_copy_window.h"

#include <algorithm>

namespace tolvane {

std::chrono::seconds lateCopyWindow(std::optional<std::uint64_t> bodyBytes) {
    const std::uint64_t inFlight = std::min(bodyBytes.value_or(kLateCopyBufferedBytesLimit), kLateCopyBufferedBytesLimit);
    // Rounded up: a part of a second still counts.
    const auto reading = (inFlight + kLateCopySlowestReadRate - 1) / kLateCopySlowestReadRate;
    return kLateCopyBaseWindow + std::chrono::seconds(static_cast<std::int64_t>(reading));
}

std::chrono::seconds longestLateCopyWindow() { return lateCopyWindow(std::nullopt); }

}  // namespace tolvane
