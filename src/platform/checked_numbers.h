#pragma once
// Number conversions for values from outside (replies, settings, files).
// Converting a double that the target type cannot hold (1e300 to an int, or
// NaN) is undefined behaviour, and narrowing a 64-bit integer to int keeps
// only its low bits: both give nonsense that looks like a real value. These
// helpers answer nothing instead, so callers treat such a value as absent
// or invalid, as they treat a value of the wrong type.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tolvane {

// `value` as T when it is finite, whole and within T's range.
template <std::integral T>
std::optional<T> wholeNumberFromDouble(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // Both bounds are powers of two, so they are exact as doubles:
    // [min, 2^digits) is exactly the range of T.
    const double lower = static_cast<double>(std::numeric_limits<T>::min());
    const double upperExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (value < lower || value >= upperExclusive) return std::nullopt;
    return static_cast<T>(value);
}

// A JSON number as T when it is whole (12.0 counts, 12.5 does not) and
// within T's range; nothing for any other value.
template <std::integral T>
std::optional<T> wholeNumberFromJSON(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) return std::nullopt;
        } else {
            if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                return std::nullopt;
            }
        }
        return static_cast<T>(number);
    }
    if (value.is_number_float()) return wholeNumberFromDouble<T>(value.get<double>());
    return std::nullopt;
}

}  // namespace tolvane
