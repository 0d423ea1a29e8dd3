#include "client/file_body_read.h"

#include <algorithm>

namespace tolvane::session_detail {

BodyRead readFileBody(BodyFileSide& side, std::int64_t size, std::int64_t offset, char* buffer, std::size_t wanted) {
    const std::int64_t left = std::max<std::int64_t>(size - offset, 0);
    const std::int64_t beforeEnd = left - std::min(left, kBodyEndBytes);
    const std::size_t count = std::min<std::size_t>(wanted, static_cast<std::size_t>(beforeEnd > 0 ? beforeEnd : left));
    if (count > 0 && beforeEnd == 0 && offset > 0) {
        // Bytes of the body still on their way: its version is checked once
        // the host holds them, just before the end goes.
        const auto onTheirWay = side.bytesOnTheirWay();
        if (onTheirWay && *onTheirWay > 0) return {BodyReadAnswer::wait, 0};
    }
    const std::ptrdiff_t got = count == 0 ? 0 : side.read(buffer, count);
    if (got < 0) return {BodyReadAnswer::failed, 0};
    // The body's end, or a file that ended early (it shrank): checked.
    const bool last = got > 0 ? offset + got >= size : count > 0;
    if (last && !side.isAsItWas()) return {BodyReadAnswer::changed, 0};
    return {BodyReadAnswer::bytes, static_cast<std::size_t>(got)};
}

std::chrono::microseconds nextLookAtBodyEnd(int looks) {
    constexpr std::chrono::microseconds first{100};
    constexpr std::chrono::microseconds longest{12'800};
    const int doublings = std::clamp(looks, 0, 7);
    return std::min(longest, first * (1 << doublings));
}

}  // namespace tolvane::session_detail
