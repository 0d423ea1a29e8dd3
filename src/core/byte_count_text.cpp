// Byte-count texts of the string helpers (declared in string_helpers.h):
// decimal file units, whole kilobytes, one decimal for megabytes and two
// above, trailing zeros of the fraction left out.
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/string_helpers.h"

namespace tolvane {
namespace {

struct UnitNames {
    const char* kilo;
};

// "1234567" -> "1,234,567".
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int position = static_cast<int>(digits.size()) - 3; position > 0; position -= 3) digits.insert(position, ",");
    return digits;
}

std::string withoutTrailingZeros(std::string number) {
    if (number.find('.') == std::string::npos) return number;
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    return number;
}

std::string bytesText(std::int64_t count) {
    const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    return fmt::format("{}{} {}", count < 0 ? "-" : "", grouped(magnitude), magnitude == 1 ? "byte" : "bytes");
}

// The count in the largest unit that keeps the shown number below 1000.
std::string unitText(std::int64_t count, const UnitNames& names, bool* usedLargerUnit) {
    static const char* const larger[] = {"MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    *usedLargerUnit = false;
    if (count == 0) return fmt::format("Zero {}", names.kilo);
    const long double magnitude = std::fabs(static_cast<long double>(count));
    if (magnitude < 1000) return bytesText(count);

    int unit = 0;  // 0: kilo, 1: mega, ...
    long double scaled = magnitude / 1000;
    for (;;) {
        const long double factor = std::pow(10.0L, decimals[unit]);
        const long double rounded = std::round(scaled * factor) / factor;
        if (rounded < 1000 || unit == 5) {
            scaled = rounded;
            break;
        }
        scaled /= 1000;
        ++unit;
    }
    *usedLargerUnit = true;
    const std::string number = withoutTrailingZeros(fmt::format("{:.{}f}", static_cast<double>(scaled), decimals[unit]));
    return fmt::format("{}{} {}", count < 0 ? "-" : "", number, unit == 0 ? names.kilo : larger[unit - 1]);
}

}  // namespace

std::string byteCountText(std::int64_t count) {
    bool larger = false;
    return unitText(count, UnitNames{"KB"}, &larger);
}

// Each call passes its flag instead of changing one shared format setting,
// so concurrent calls cannot see each other's flag.
std::string byteCountFormatted(std::int64_t count, bool includesActualByteCount) {
    bool larger = false;
    std::string text = unitText(count, UnitNames{"kB"}, &larger);
    if (includesActualByteCount && larger) text += " (" + bytesText(count) + ")";
    return text;
}

}  // namespace tolvane
