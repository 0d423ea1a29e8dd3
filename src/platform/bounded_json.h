#pragma once
// The one way text from outside (service replies, stored settings, the
// information file) becomes JSON. The parser itself does not recurse, but
// copying, comparing, dumping and destroying a document walk it once per
// level of nesting, so a small reply of deeply nested arrays would overflow
// the stack later, far from where it arrived. Documents nested deeper than
// kMaximumJSONNestingDepth are refused while they are parsed.

#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

// Levels of arrays and objects a document may open inside each other.
inline constexpr int kMaximumJSONNestingDepth = 256;

class JSONParseError : public std::runtime_error {
public:
    enum class Kind { malformed, tooDeep };
    JSONParseError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The document in `text`; throws JSONParseError when it is malformed or
// nested deeper than `maximumDepth`.
nlohmann::json parseBoundedJSON(std::string_view text, int maximumDepth = kMaximumJSONNestingDepth);

// The same without exceptions: nothing when the text is refused.
std::optional<nlohmann::json> parseBoundedJSONOrNothing(std::string_view text,
                                                        int maximumDepth = kMaximumJSONNestingDepth);

}  // namespace tolvane
