#include "platform/bounded_json.h"

#include <string>

namespace tolvane {

namespace {
// Thrown from the builder to end the parse at once; caught below.
struct NestingTooDeep {};
struct TooManyValues {};

// nlohmann's document builder behind a counter of levels and values: every
// value is counted, and every container checked, before it is built.
// (The parser's callback form cannot be used: each object that ends makes
// it scan its parent's elements, so a long array of objects took quadratic
// time.)
class BoundedDocumentBuilder {
public:
    using json = nlohmann::json;

    BoundedDocumentBuilder(json& result, int maximumDepth, std::size_t maximumValues)
        : builder_(result, true), maximumDepth_(maximumDepth), maximumValues_(maximumValues) {}

    bool null() { return counted() && builder_.null(); }
    bool boolean(bool value) { return counted() && builder_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return counted() && builder_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return counted() && builder_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return counted() && builder_.number_float(value, text);
    }
    bool string(json::string_t& value) { return counted() && builder_.string(value); }
    bool binary(json::binary_t& value) { return counted() && builder_.binary(value); }
    bool start_object(std::size_t elements) { return entered() && builder_.start_object(elements); }
    bool key(json::string_t& value) { return counted() && builder_.key(value); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) { return entered() && builder_.start_array(elements); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return builder_.parse_error(position, token, error);  // throws
    }

private:
    bool counted() {
        if (++values_ > maximumValues_) throw TooManyValues{};
        return true;
    }
    // The outermost array or object opens at depth 0.
    bool entered() {
        if (depth_ >= maximumDepth_) throw NestingTooDeep{};
        ++depth_;
        return counted();
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    const int maximumDepth_;
    const std::size_t maximumValues_;
    int depth_ = 0;
    std::size_t values_ = 0;
};
}  // namespace

nlohmann::json parseBoundedJSON(std::string_view text, int maximumDepth, std::size_t maximumValues) {
    nlohmann::json result;
    BoundedDocumentBuilder builder(result, maximumDepth, maximumValues);
    try {
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
        return result;
    } catch (const NestingTooDeep&) {
        throw JSONParseError(JSONParseError::Kind::tooDeep,
                             "JSON nested deeper than " + std::to_string(maximumDepth) + " levels");
    } catch (const TooManyValues&) {
        throw JSONParseError(JSONParseError::Kind::tooLarge,
                             "JSON of more than " + std::to_string(maximumValues) + " values");
    } catch (const nlohmann::json::exception& error) {
        throw JSONParseError(JSONParseError::Kind::malformed, error.what());
    }
}

std::optional<nlohmann::json> parseBoundedJSONOrNothing(std::string_view text, int maximumDepth,
                                                        std::size_t maximumValues) {
    try {
        return parseBoundedJSON(text, maximumDepth, maximumValues);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

}  // namespace tolvane
