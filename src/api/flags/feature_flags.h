#pragma once
// A set of feature flag values with the moment it was made. A set is used
// for one hour after that moment; afterwards it is fetched again.
//
// Coded form (the service's JSON and the stored copy alike):
//   {"Date": <seconds since 2001-01-01 00:00:00 UTC>, "Flags": {"<dotted name>": value, ...}}

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/flags/feature_flag_value.h"
#include "platform/clock.h"

namespace tolvane {

// "Flags" is missing or not an object.
class FeatureFlagsDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `time` to the microsecond: a date coded as seconds since 2001 in a double
// keeps about a tenth of a microsecond, so a date of this precision reads
// back exactly and a stored record equals the one that was saved.
WallTime storableDate(WallTime time);

struct FeatureFlags {
    static constexpr double defaultShelfLife = 3600;

    std::map<FeatureFlagKey, FeatureFlagValue> flags;
    WallTime creationDate;
    double shelfLife = defaultShelfLife;  // never coded

    // Fresh while creationDate + shelfLife lies strictly in the future.
    bool isFresh() const;
    bool isNewer(const FeatureFlags& other) const { return creationDate > other.creationDate; }

    std::size_t count() const { return flags.size(); }
    std::vector<FeatureFlagKey> keys() const;
    std::optional<FeatureFlagValue> value(FeatureFlagKey key) const;

    // Unknown flag names are skipped without a word; a known name whose
    // value cannot be read is skipped and logged; a missing or unreadable
    // "Date" means now; the date is taken to the microsecond. Throws
    // FeatureFlagsDecodingError when "Flags" is missing or not an object.
    static FeatureFlags decode(const nlohmann::json& coded);
    nlohmann::json encode() const;

    // The type name and the three fields with their values (for messages).
    std::string description() const;

    bool operator==(const FeatureFlags& other) const = default;
};

}  // namespace tolvane
