/*
 * Turns the request vocabulary's enums to and from their wire text, writes parameter values as
 * query text or JSON, and implements the set operations of the reply-decoding options. Each enum
 * has a table indexed by its ordinal, so the same position serves both directions. Values are
 * written by a visitor over the value's variant, with one case per stored type.
 */
#include "client/request_vocabulary.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace tolvane {

namespace {
// Indexed by HTTPMethod's ordinal: the order must follow the enum's declaration, as must
// kMethodNames below, or a method would be paired with another method's text.
constexpr std::array<std::string_view, 9> kMethodRaw = {"GET", "HEAD", "POST", "PUT", "DELETE",
                                                        "TRACE", "OPTIONS", "CONNECT", "PATCH"};
constexpr std::array<std::string_view, 9> kMethodNames = {"Get", "Head", "Post", "Put", "Delete",
                                                          "Trace", "Options", "Connect", "Patch"};
constexpr std::array<std::string_view, 2> kMIMERaw = {"application/json", "application/x-www-form-urlencoded"};
constexpr std::array<std::string_view, 3> kVerbosityRaw = {"1", "2", "3"};

// A linear, case-sensitive search whose matching position becomes the enum value: "GET" gives Get,
// while "get" gives nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& table, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// The shortest text that reads back to the same double, always with a
// fraction or exponent so it reads as a floating-point number ("1.0").
std::string doubleText(double value) {
    // fmt's plain format gives the shortest text that reads back, which for 2.0 is "2" and becomes
    // "2.0". Text with an exponent keeps its 'e', and "inf" and "nan" hold an 'n', so those are
    // left as they are.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string calendarDateText(WallTime time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // Converted in the machine's time zone, so the day sent is the local calendar day. tm_year
    // counts from 1900 and tm_mon from 0, hence the offsets.
    localtime_r(&seconds, &local);
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}
}  // namespace

std::string_view rawValue(HTTPMethod method) { return kMethodRaw[static_cast<std::size_t>(method)]; }
std::string_view caseName(HTTPMethod method) { return kMethodNames[static_cast<std::size_t>(method)]; }
std::optional<HTTPMethod> httpMethodFromRaw(std::string_view text) { return fromRaw<HTTPMethod>(kMethodRaw, text); }

std::string_view rawValue(MIMEType type) { return kMIMERaw[static_cast<std::size_t>(type)]; }
std::optional<MIMEType> mimeTypeFromRaw(std::string_view text) { return fromRaw<MIMEType>(kMIMERaw, text); }

std::string_view rawValue(VerbosityLevel level) { return kVerbosityRaw[static_cast<std::size_t>(level)]; }
std::optional<VerbosityLevel> verbosityLevelFromRaw(std::string_view text) {
    return fromRaw<VerbosityLevel>(kVerbosityRaw, text);
}

// Query text for each stored type: text unchanged, Booleans as "true" or "false", integers in
// decimal, doubles through doubleText and dates as year-month-day. A JSON value has no query form
// and gives nothing.
std::optional<std::string> ParameterValue::queryText() const {
    struct Visitor {
        std::optional<std::string> operator()(const std::string& text) const { return text; }
        std::optional<std::string> operator()(bool flag) const { return std::string(flag ? "true" : "false"); }
        std::optional<std::string> operator()(std::int64_t number) const { return std::to_string(number); }
        std::optional<std::string> operator()(double number) const { return doubleText(number); }
        std::optional<std::string> operator()(const ParameterDate& date) const { return calendarDateText(date.time); }
        std::optional<std::string> operator()(const nlohmann::json&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, storage_);
}

// A date gives nothing, so a configuration holding a date in an argument group cannot be written.
// Every other value maps directly to its JSON form.
std::optional<nlohmann::json> ParameterValue::jsonValue() const {
    struct Visitor {
        std::optional<nlohmann::json> operator()(const std::string& text) const { return nlohmann::json(text); }
        std::optional<nlohmann::json> operator()(bool flag) const { return nlohmann::json(flag); }
        std::optional<nlohmann::json> operator()(std::int64_t number) const { return nlohmann::json(number); }
        std::optional<nlohmann::json> operator()(double number) const { return nlohmann::json(number); }
        std::optional<nlohmann::json> operator()(const ParameterDate&) const { return std::nullopt; }
        std::optional<nlohmann::json> operator()(const nlohmann::json& value) const { return value; }
    };
    return std::visit(Visitor{}, storage_);
}

// Each option owns one bit (1 and 2), so they combine freely.
const TNSDKAPIRequestResponseOptions TNSDKAPIRequestResponseOptions::json{1};
const TNSDKAPIRequestResponseOptions TNSDKAPIRequestResponseOptions::string{2};

TNSDKAPIRequestResponseOptions::TNSDKAPIRequestResponseOptions(
    std::initializer_list<TNSDKAPIRequestResponseOptions> options) {
    // The union of every listed option; an empty list leaves the value at 0.
    for (auto option : options) value_ |= option.value_;
}

// "New" means not wholly present before. For example, with value 1, inserting 3 reports true and
// leaves 3.
bool TNSDKAPIRequestResponseOptions::insert(TNSDKAPIRequestResponseOptions member) {
    bool isNew = !contains(member);
    value_ |= member.value_;
    return isNew;
}

// Returns whatever part of the member was present, even a partial one. For example, with value 1,
// removing 3 returns 1 and leaves 0.
std::optional<TNSDKAPIRequestResponseOptions> TNSDKAPIRequestResponseOptions::remove(
    TNSDKAPIRequestResponseOptions member) {
    auto present = intersection(member);
    value_ &= ~member.value_;
    if (present.isEmpty()) return std::nullopt;
    return present;
}

// With value 1, updating with 3 leaves 3 and returns 1. With value 0, the same update returns
// nothing.
std::optional<TNSDKAPIRequestResponseOptions> TNSDKAPIRequestResponseOptions::update(
    TNSDKAPIRequestResponseOptions member) {
    auto present = intersection(member);
    value_ |= member.value_;
    if (present.isEmpty()) return std::nullopt;
    return present;
}

}  // namespace tolvane
