#pragma once
// The small value types callers describe a REST request with: the method,
// body and accept types, verbosity, query parameters and their values, and
// how the request runner decodes a reply body.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace tolvane {

enum class HTTPMethod { Get, Head, Post, Put, Delete, Trace, Options, Connect, Patch };
std::string_view rawValue(HTTPMethod method);                  // "GET", "HEAD", ...
std::string_view caseName(HTTPMethod method);                  // "Get", "Head", ... (as declared)
std::optional<HTTPMethod> httpMethodFromRaw(std::string_view text);  // exact, case-sensitive

enum class MIMEType { json, formURLEncoded };
std::string_view rawValue(MIMEType type);  // "application/json", "application/x-www-form-urlencoded"
std::optional<MIMEType> mimeTypeFromRaw(std::string_view text);

enum class VerbosityLevel { VerbosityLevel1, VerbosityLevel2, VerbosityLevel3 };
std::string_view rawValue(VerbosityLevel level);  // "1", "2", "3"
std::optional<VerbosityLevel> verbosityLevelFromRaw(std::string_view text);

// A calendar day to send as year-month-day in the machine's time zone.
struct ParameterDate {
    WallTime time;
};

// The value of a query, form or JSON parameter: text, Boolean, integer,
// floating point, date, or a JSON value (JSON bodies and "_config" only; a
// query or form body writes it as nothing).
class ParameterValue {
public:
    using Storage = std::variant<std::string, bool, std::int64_t, double, ParameterDate, nlohmann::json>;

    ParameterValue(std::string text) : storage_(std::move(text)) {}
    ParameterValue(const char* text) : storage_(std::string(text)) {}
    ParameterValue(bool flag) : storage_(flag) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    ParameterValue(I number) : storage_(static_cast<std::int64_t>(number)) {}
    template <std::floating_point F>
    ParameterValue(F number) : storage_(static_cast<double>(number)) {}
    ParameterValue(ParameterDate date) : storage_(date) {}
    static ParameterValue json(nlohmann::json value) { return ParameterValue(Storage(std::move(value))); }

    const Storage& storage() const { return storage_; }
    const std::string* text() const { return std::get_if<std::string>(&storage_); }

    // The text of a query or form value by the request record's rules;
    // nothing for a JSON value.
    std::optional<std::string> queryText() const;
    // The JSON form; nothing for a date (JSON has no date).
    std::optional<nlohmann::json> jsonValue() const;

private:
    explicit ParameterValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

struct TNSDKAPIParameter {
    std::string key;
    std::optional<ParameterValue> value;  // nothing: empty text in a query, null in "_config"
};

// How the request runner decodes a reply body.
class TNSDKAPIRequestResponseOptions {
public:
    using RawValue = std::uint64_t;
    static const TNSDKAPIRequestResponseOptions json;    // 1
    static const TNSDKAPIRequestResponseOptions string;  // 2
    static TNSDKAPIRequestResponseOptions all() { return TNSDKAPIRequestResponseOptions(~RawValue(0)); }

    constexpr TNSDKAPIRequestResponseOptions() = default;
    constexpr explicit TNSDKAPIRequestResponseOptions(RawValue raw) : value_(raw) {}
    TNSDKAPIRequestResponseOptions(std::initializer_list<TNSDKAPIRequestResponseOptions> options);

    constexpr RawValue rawValue() const { return value_; }
    bool contains(TNSDKAPIRequestResponseOptions member) const { return (value_ & member.value_) == member.value_; }
    bool isEmpty() const { return value_ == 0; }
    // Reports whether the member was new.
    bool insert(TNSDKAPIRequestResponseOptions member);
    // The removed member, or nothing when it was absent.
    std::optional<TNSDKAPIRequestResponseOptions> remove(TNSDKAPIRequestResponseOptions member);
    // The member that was already present, or nothing.
    std::optional<TNSDKAPIRequestResponseOptions> update(TNSDKAPIRequestResponseOptions member);
    TNSDKAPIRequestResponseOptions unionWith(TNSDKAPIRequestResponseOptions o) const { return TNSDKAPIRequestResponseOptions(value_ | o.value_); }
    TNSDKAPIRequestResponseOptions intersection(TNSDKAPIRequestResponseOptions o) const { return TNSDKAPIRequestResponseOptions(value_ & o.value_); }
    TNSDKAPIRequestResponseOptions symmetricDifference(TNSDKAPIRequestResponseOptions o) const { return TNSDKAPIRequestResponseOptions(value_ ^ o.value_); }
    TNSDKAPIRequestResponseOptions subtracting(TNSDKAPIRequestResponseOptions o) const { return TNSDKAPIRequestResponseOptions(value_ & ~o.value_); }
    bool isDisjoint(TNSDKAPIRequestResponseOptions o) const { return (value_ & o.value_) == 0; }
    bool isSubset(TNSDKAPIRequestResponseOptions o) const { return (value_ & ~o.value_) == 0; }
    bool isSuperset(TNSDKAPIRequestResponseOptions o) const { return o.isSubset(*this); }
    friend bool operator==(TNSDKAPIRequestResponseOptions, TNSDKAPIRequestResponseOptions) = default;

private:
    RawValue value_ = 0;
};

}  // namespace tolvane
