#pragma once
// The one way text from outside (service replies, stored settings, the
// information file) becomes JSON. The parser itself does not recurse, but
// copying, comparing, dumping and destroying a document walk it once per
// level of nesting, so a small reply of deeply nested arrays would overflow
// the stack later, far from where it arrived. Documents nested deeper than
// kMaximumJSONNestingDepth are refused while they are parsed.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

// Levels of arrays and objects a document may open inside each other.
inline constexpr int kMaximumJSONNestingDepth = 256;
// Values (numbers, texts, arrays, objects, members) a document may hold. A
// parsed value costs 16 bytes and more (an empty object about 80), many
// times the two or three bytes of its text, so the count, not the text's
// length, bounds the document's memory: a million values stay under about
// 130 MiB whatever their shape. The service's largest replies (a page of
// nodes with their expansions) hold some tens of thousands.
inline constexpr std::size_t kMaximumJSONValues = 1'000'000;

class JSONParseError : public std::runtime_error {
public:
    enum class Kind { malformed, tooDeep, tooLarge };
    JSONParseError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The document in `text`; throws JSONParseError when it is malformed,
// nested deeper than `maximumDepth` or holds more than `maximumValues`
// values (refused while parsing, before the rest is built).
nlohmann::json parseBoundedJSON(std::string_view text, int maximumDepth = kMaximumJSONNestingDepth,
                                std::size_t maximumValues = kMaximumJSONValues);

// The same without exceptions: nothing when the text is refused.
std::optional<nlohmann::json> parseBoundedJSONOrNothing(std::string_view text,
                                                        int maximumDepth = kMaximumJSONNestingDepth,
                                                        std::size_t maximumValues = kMaximumJSONValues);

}  // namespace tolvane
