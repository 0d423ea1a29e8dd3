/*
 * Finds JSON values by dotted key path and converts them to typed values under strict rules, and
 * gives APIResponseObject its readers built on both. Each reader first resolves the path, then
 * converts, so a missing value and a mistyped one both give nothing. The one-argument constructor
 * decodes the object before any member is stored and throws Refused when decoding fails.
 * reportMissingValue is the only step here that clears parsedSuccessfully_, which build() later
 * turns into no record.
 */
#include "store/records/api_response_object.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {

// Whole numbers only, and only within [lowest, highest]: 600.0 reads as 600,
// 600.5 and values out of range read as nothing.
template <typename Int>
std::optional<Int> exactInteger(const nlohmann::json& value) {
    // An unsigned value cannot be negative, so only the upper bound is checked. For int32,
    // 3000000000 is above 2147483647 and reads as nothing.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(number);
    }
    // For int32, -2147483649 is below the lower bound and is refused.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<Int>::lowest() || number > std::numeric_limits<Int>::max()) {
            return std::nullopt;
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinities are refused, and so is any fraction: trunc(600.5) is 600, which
        // differs from 600.5.
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // Compare in double against bounds that are exact powers of two, so
        // the upper limit itself (2^63 for 64 bits) is refused.
        const double lowest = static_cast<double>(std::numeric_limits<Int>::lowest());
        // The lowest value is exactly -2^31 or -2^63 in a double, so its negation is exact. By
        // contrast, the int64 max() of 2^63-1 has no exact double and would round up to 2^63.
        const double limit = -lowest;  // 2^31 or 2^63
        if (number < lowest || number >= limit) return std::nullopt;
        return static_cast<Int>(number);
    }
    return std::nullopt;
}

// A string is printed without its quotes, because the caller adds its own. Other values are dumped
// compactly, and invalid UTF-8 is replaced instead of throwing.
std::string printed(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Walks one segment per loop. For "Uris.Node.Uri", the keys "Uris", "Node" and "Uri" are looked up
// in turn. A step that lands on an array or scalar before the last key gives null.
const nlohmann::json* valueAtKeyPath(const nlohmann::json& object, std::string_view keyPath) {
    const nlohmann::json* at = &object;
    while (true) {
        const auto dot = keyPath.find('.');
        const std::string_view key = keyPath.substr(0, dot);
        if (!at->is_object()) return nullptr;
        const auto found = at->find(std::string(key));
        if (found == at->end()) return nullptr;
        at = &*found;
        // With no dot left, this was the last segment, and its value is the result.
        if (dot == std::string_view::npos) return at;
        keyPath.remove_prefix(dot + 1);
    }
}

std::optional<std::string> jsonText(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::int32_t> jsonInt32(const nlohmann::json& value) { return exactInteger<std::int32_t>(value); }
std::optional<std::int64_t> jsonInt64(const nlohmann::json& value) { return exactInteger<std::int64_t>(value); }

std::optional<double> jsonDouble(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Numbers go through jsonInt64, so 1.0 reads as true, while 2 and 0.5 read as nothing. An empty
// optional equals neither 0 nor 1 and falls through.
std::optional<bool> jsonBool(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    const auto number = jsonInt64(value);
    if (number == 0) return false;
    if (number == 1) return true;
    return std::nullopt;
}

// Decoding happens in the argument list, so a Refused throw leaves before json_ is copied, and
// build() catches it.
APIResponseObject::APIResponseObject(ConstructionKey key, const nlohmann::json& json)
    : APIResponseObject(key, json, decodedOrRefused<TQAPIResponseObject>(json)) {}

APIResponseObject::APIResponseObject(ConstructionKey, const nlohmann::json& json,
                                     std::shared_ptr<const TQAPIResponseObject> decoded)
    : json_(json), apiResponseObject_(std::move(decoded)) {}

std::string APIResponseObject::objectDescription() const {
    return fmt::format("<{}: {}>", className(), static_cast<const void*>(this));
}

// The readers share one shape: a null from the path lookup short-circuits to nothing, otherwise
// the matching json* conversion decides.
std::optional<std::string> APIResponseObject::text(std::string_view keyPath) const {
    const auto* value = valueAtKeyPath(json_, keyPath);
    return value ? jsonText(*value) : std::nullopt;
}
std::optional<std::int32_t> APIResponseObject::int32(std::string_view keyPath) const {
    const auto* value = valueAtKeyPath(json_, keyPath);
    return value ? jsonInt32(*value) : std::nullopt;
}
std::optional<std::int64_t> APIResponseObject::int64(std::string_view keyPath) const {
    const auto* value = valueAtKeyPath(json_, keyPath);
    return value ? jsonInt64(*value) : std::nullopt;
}
std::optional<double> APIResponseObject::number(std::string_view keyPath) const {
    const auto* value = valueAtKeyPath(json_, keyPath);
    return value ? jsonDouble(*value) : std::nullopt;
}
std::optional<bool> APIResponseObject::boolean(std::string_view keyPath) const {
    const auto* value = valueAtKeyPath(json_, keyPath);
    return value ? jsonBool(*value) : std::nullopt;
}

// Says whether the key was absent or held an unusable value, and prints that value.
void APIResponseObject::reportMissingValue(const std::string& key) {
    const auto* value = valueAtKeyPath(json_, key);
    const std::string description =
        value ? fmt::format("Unexpected value: \"{}\"", printed(*value)) : std::string("Field is missing");
    std::string message = fmt::format("Missing value for key: \"{}\". {}", key, description);
    // Without a "Uri" the record has no base endpoint to name.
    if (key != "Uri" && apiResponseObject_) message += fmt::format(". Base endpoint: \"{}\"", uri());
    message += fmt::format(". Type: {}", objectDescription());
    TNLogger::shared().error(DefaultLogs::global, "{}", message);
    // build() checks this flag after construction, so the record is discarded even though its
    // constructor finished.
    parsedSuccessfully_ = false;
}

}  // namespace tolvane
