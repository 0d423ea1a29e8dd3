/*
 * Decodes a feature flag value from JSON, codes it back, prints it and hashes it. decode tries the
 * kinds in a fixed order. It relies on wholeNumber to decide whether a JSON number, integer or
 * floating, fits int64 without loss: if so it is kept as an int, otherwise as a double.
 * description and hash switch on the variant index, so they depend on the alternative order bool,
 * double, int64, string in Payload.
 */
#include "api/flags/feature_flag_value.h"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging/log_excerpt.h"

namespace tolvane {
namespace {

// 2^63 as a double: the first value past the range of int64.
constexpr double kInt64Bound = 9223372036854775808.0;

// Accepts signed integers as they are, unsigned ones up to INT64_MAX, and floats that are finite,
// integral and within [-2^63, 2^63). For example, 2.0 gives 2, while 2.5 and 1e19 give none.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The upper bound is strict because 2^63 is exactly representable as a double but lies one
        // past INT64_MAX. The lower bound -2^63 equals INT64_MIN and converts exactly.
        if (std::isfinite(number) && std::floor(number) == number && number >= -kInt64Bound && number < kInt64Bound) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

}  // namespace

FeatureFlagValue FeatureFlagValue::decode(const nlohmann::json& value) {
    if (value.is_boolean()) return boolean(value.get<bool>());
    if (auto whole = wholeNumber(value)) return integer(*whole);
    // Reached by numbers that wholeNumber refused, such as 2.5 or an unsigned value above
    // INT64_MAX, which is kept as the nearest double.
    if (value.is_number()) return number(value.get<double>());
    if (value.is_string()) return string(value.get<std::string>());
    throw FeatureFlagValueError("Unexpected Feature Flag Value: " + jsonLogExcerpt(value, 256));
}

nlohmann::json FeatureFlagValue::encode() const {
    // nlohmann turns each alternative into the JSON scalar of its own type.
    return std::visit([](const auto& payload) { return nlohmann::json(payload); }, payload_);
}

std::string FeatureFlagValue::description() const {
    switch (payload_.index()) {
        case 0: return std::get<0>(payload_) ? "true" : "false";
        case 1: {
            const double number = std::get<1>(payload_);
            // fmt prints the shortest form that reads back; whole numbers
            // keep one digit after the point.
            std::string text = fmt::format("{}", number);
            // For 3.0, fmt gives "3", which becomes "3.0". "1e+20" already has an exponent, and
            // "inf" or "nan" fail isfinite, so none of them gets the suffix.
            if (std::isfinite(number) && text.find_first_of(".eE") == std::string::npos) text += ".0";
            return text;
        }
        case 2: return std::to_string(std::get<2>(payload_));
        default: return std::get<3>(payload_);
    }
}

std::size_t FeatureFlagValue::hash() const {
    std::size_t seed = payload_.index();
    const std::size_t payloadHash = std::visit(
        [](const auto& payload) -> std::size_t {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, double>) {
                // 0.0 and -0.0 compare equal under the variant's ==, so they must hash the same;
                // mapping both to +0.0 makes sure of it.
                return std::hash<double>{}(payload == 0.0 ? 0.0 : payload);  // both zeros alike
            } else {
                return std::hash<T>{}(payload);
            }
        },
        payload_);
    // Mixing in the index separates kinds whose raw hashes could coincide, such as int 1 and true.
    return seed * 31 + payloadHash;
}

std::size_t FeatureFlag::hash() const {
    // Stays consistent with == because equal flags have equal keys; the value is left out of the
    // hash.
    return std::hash<std::string_view>{}(dottedName(key));
}

}  // namespace tolvane
