/*
 * Implements the feature flag record: its freshness test, its lookups and its JSON coding in both
 * directions. decode and encode share one shape: a "Date" in seconds since the reference date,
 * beside a "Flags" object keyed by dotted names. Decoding rounds the date to the microsecond, so a
 * saved record reads back equal. shelfLife is never coded, so a decoded record always starts with
 * the one-hour default. Decoding keeps going past single bad flags, logging each one, and fails
 * only when "Flags" itself is unusable.
 */
#include "api/flags/feature_flags.h"

#include <nlohmann/json.hpp>

#include "core/logging/tn_logger.h"

namespace tolvane {

WallTime storableDate(WallTime time) {
    // Rounds to the nearest microsecond rather than down: an extra 0.4 µs is dropped and an extra
    // 0.6 µs becomes one microsecond.
    return std::chrono::round<std::chrono::microseconds>(time);
}

bool FeatureFlags::isFresh() const {
    // shelfLife is a double count of seconds and is converted to the clock's own tick before
    // adding. For example, a record created at 10:00:00 with 3600 is fresh until just before
    // 11:00:00, and not at 11:00:00 itself.
    const auto expiry = creationDate + std::chrono::duration_cast<WallTime::duration>(Seconds(shelfLife));
    return expiry > currentClock().now();
}

std::vector<FeatureFlagKey> FeatureFlags::keys() const {
    std::vector<FeatureFlagKey> result;
    result.reserve(flags.size());
    // The keys come out in enumeration order, which is the map's order.
    for (const auto& [key, value] : flags) result.push_back(key);
    return result;
}

std::optional<FeatureFlagValue> FeatureFlags::value(FeatureFlagKey key) const {
    auto found = flags.find(key);
    if (found == flags.end()) return std::nullopt;
    return found->second;
}

FeatureFlags FeatureFlags::decode(const nlohmann::json& coded) {
    FeatureFlags record;
    record.shelfLife = defaultShelfLife;
    // find cannot be used on a non-object, so the end iterator stands in, and the single check
    // below covers both cases.
    const auto flagsMember = coded.is_object() ? coded.find("Flags") : coded.end();
    if (!coded.is_object() || flagsMember == coded.end() || !flagsMember->is_object()) {
        throw FeatureFlagsDecodingError("Expected an object under \"Flags\"");
    }
    // A date the clock cannot hold (9e9 seconds) cannot be read either.
    const auto date = coded.find("Date");
    std::optional<WallTime> codedDate;
    // A date that is not a number, or one the clock cannot hold, leaves codedDate empty, and the
    // current time is used instead.
    if (date != coded.end() && date->is_number()) codedDate = checkedFromSecondsSinceReferenceDate(date->get<double>());
    record.creationDate = storableDate(codedDate.value_or(currentClock().now()));
    for (const auto& [name, value] : flagsMember->items()) {
        const auto key = featureFlagKeyFromDottedName(name);
        if (!key) continue;  // a flag meant for another application or version
        try {
            record.flags.insert_or_assign(*key, FeatureFlagValue::decode(value));
        } catch (const FeatureFlagValueError&) {
            // Only this flag is skipped and the rest still load; the log names the flag but not
            // its value.
            TNLogger::shared().error(DefaultLogs::global, "Failed to decode feature flags JSON for key: {}", name);
        }
    }
    return record;
}

nlohmann::json FeatureFlags::encode() const {
    nlohmann::json coded = nlohmann::json::object();
    coded["Date"] = secondsSinceReferenceDate(creationDate);
    nlohmann::json codedFlags = nlohmann::json::object();
    // dottedName gives each key the same wire name that decode looks up, so a coded record reads
    // back with the same keys.
    for (const auto& [key, value] : flags) codedFlags[std::string(dottedName(key))] = value.encode();
    coded["Flags"] = std::move(codedFlags);
    return coded;
}

std::string FeatureFlags::description() const {
    std::string text = "FeatureFlags(flags: [";
    bool first = true;
    for (const auto& [key, value] : flags) {
        if (!first) text += ", ";
        first = false;
        text += fmt::format("{}: {}", dottedName(key), value.description());
    }
    // The date is printed to the millisecond only, so two records that differ below that print
    // alike.
    text += fmt::format("], creationDate: {:.3f}, shelfLife: {})", secondsSinceReferenceDate(creationDate), shelfLife);
    return text;
}

}  // namespace tolvane
