#pragma once
// The value of one feature flag: a boolean, a fractional number, a whole
// number or a text. The kind is decided when decoding, in the order boolean,
// whole number, fractional number, text: 2 and 2.0 are whole numbers, "2"
// is a text, and a number is never a boolean.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "api/flags/feature_flag_key.h"

namespace tolvane {

class FeatureFlagValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FeatureFlagValue {
public:
    // Alternatives in the order of the cases boolean, double, int, string.
    using Payload = std::variant<bool, double, std::int64_t, std::string>;

    static FeatureFlagValue boolean(bool value) { return FeatureFlagValue(Payload(std::in_place_index<0>, value)); }
    static FeatureFlagValue number(double value) { return FeatureFlagValue(Payload(std::in_place_index<1>, value)); }
    static FeatureFlagValue integer(std::int64_t value) {
        return FeatureFlagValue(Payload(std::in_place_index<2>, value));
    }
    static FeatureFlagValue string(std::string value) {
        return FeatureFlagValue(Payload(std::in_place_index<3>, std::move(value)));
    }

    // Throws FeatureFlagValueError for null, a list or an object.
    static FeatureFlagValue decode(const nlohmann::json& value);
    // A single value of the payload's own kind.
    nlohmann::json encode() const;

    const Payload& payload() const { return payload_; }
    bool isBoolean() const { return payload_.index() == 0; }
    bool isDouble() const { return payload_.index() == 1; }
    bool isInt() const { return payload_.index() == 2; }
    bool isString() const { return payload_.index() == 3; }

    // "true"/"false", the shortest decimal form of a double (3.0 for
    // three), the digits of an int, the text itself.
    std::string description() const;

    // Same case and equal payload: int 1 never equals double 1.0 or true.
    bool operator==(const FeatureFlagValue& other) const { return payload_ == other.payload_; }
    std::size_t hash() const;

private:
    explicit FeatureFlagValue(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

// A key with its value: equal when both are, hashed by the key alone.
struct FeatureFlag {
    FeatureFlagKey key;
    FeatureFlagValue value;
    bool operator==(const FeatureFlag&) const = default;
    std::size_t hash() const;
};

}  // namespace tolvane
