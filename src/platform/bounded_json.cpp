#include "platform/bounded_json.h"

#include <string>

namespace tolvane {

namespace {
// Thrown from the parser's callback to end the parse at once; caught below.
struct NestingTooDeep {};
}  // namespace

nlohmann::json parseBoundedJSON(std::string_view text, int maximumDepth) {
    // The callback's depth is the number of containers around the one that
    // starts, so the outermost array or object starts at depth 0.
    const nlohmann::json::parser_callback_t refuseDeepNesting =
        [maximumDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= maximumDepth) {
                throw NestingTooDeep{};
            }
            return true;
        };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), refuseDeepNesting);
    } catch (const NestingTooDeep&) {
        throw JSONParseError(JSONParseError::Kind::tooDeep,
                             "JSON nested deeper than " + std::to_string(maximumDepth) + " levels");
    } catch (const nlohmann::json::exception& error) {
        throw JSONParseError(JSONParseError::Kind::malformed, error.what());
    }
}

std::optional<nlohmann::json> parseBoundedJSONOrNothing(std::string_view text, int maximumDepth) {
    try {
        return parseBoundedJSON(text, maximumDepth);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

}  // namespace tolvane
