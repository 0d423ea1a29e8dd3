#pragma once
// One stored value as the database holds it: nothing (NULL), an integer
// (integers, Booleans, 16-bit codes and to-one references), a real number
// (doubles and dates in seconds since 2001-01-01 UTC) or text.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/clock.h"

namespace tolvane {

using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool isNull(const StoredValue& value) { return std::holds_alternative<std::monostate>(value); }

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the origin of
// every stored time.
inline constexpr double kReferenceDateOffset = 978307200.0;

inline double secondsSinceReferenceDate(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}
inline WallTime wallTimeFromReferenceSeconds(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration<double>(seconds + kReferenceDateOffset)));
}

}  // namespace tolvane
