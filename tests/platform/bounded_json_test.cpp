/*
 * Exercises the bounded JSON parser on nesting depth, on the total count of values, and on plain
 * syntax errors. parseBoundedJSON throws a JSONParseError whose kind tells tooDeep, tooLarge and
 * malformed apart. parseBoundedJSONOrNothing gives a result that tests false for the same inputs.
 * Both take an optional depth bound, defaulting to kMaximumJSONNestingDepth, and an optional value
 * bound, defaulting to kMaximumJSONValues.
 */
#include "platform/bounded_json.h"

#include <string>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Builds a document of the given depth: nestedArrays(2) is "[[]]", which is depth 2.
std::string nestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Builds nested objects: nestedObjects(2) is {"a":{"a":1}}, two objects deep around a number.
std::string nestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(levels, '}');
    return text;
}

TEST(BoundedJSONTest, AcceptsNestingUpToTheBound) {
    const auto arrays = parseBoundedJSONOrNothing(nestedArrays(kMaximumJSONNestingDepth));
    ASSERT_TRUE(arrays);
    EXPECT_TRUE(arrays->is_array());
    const auto objects = parseBoundedJSONOrNothing(nestedObjects(kMaximumJSONNestingDepth));
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->is_object());
}

TEST(BoundedJSONTest, RefusesOneLevelBeyondTheBoundAndDeepReplies) {
    for (const std::string& text : {nestedArrays(kMaximumJSONNestingDepth + 1),
                                     nestedObjects(kMaximumJSONNestingDepth + 1),
                                     "{\"Response\": " + nestedArrays(80000) + "}"}) {
        EXPECT_FALSE(parseBoundedJSONOrNothing(text)) << text.size();
        try {
            (void)parseBoundedJSON(text);
            ADD_FAILURE() << "accepted a document nested too deeply";
        } catch (const JSONParseError& error) {
            EXPECT_EQ(error.kind(), JSONParseError::Kind::tooDeep);
        }
    }
}

TEST(BoundedJSONTest, ParsesOrdinaryDocumentsAndRefusesMalformedOnes) {
    const auto parsed = parseBoundedJSON(R"({"Code": 200, "Response": {"List": [1, 2.5, "x", null, true]}})");
    EXPECT_EQ(parsed["Code"], 200);
    EXPECT_EQ(parsed["Response"]["List"].size(), 5u);
    EXPECT_EQ(parseBoundedJSON("3"), nlohmann::json(3));
    // The cases are an empty text, an unclosed object, a trailing comma, a missing colon, a
    // cut-off literal, and two documents in a row.
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "[] []"}) {
        EXPECT_FALSE(parseBoundedJSONOrNothing(text)) << text;
        try {
            (void)parseBoundedJSON(text);
            ADD_FAILURE() << text;
        } catch (const JSONParseError& error) {
            EXPECT_EQ(error.kind(), JSONParseError::Kind::malformed) << text;
        }
    }
}

TEST(BoundedJSONTest, ASmallerBoundCanBeAsked) {
    // The second argument is the depth bound: "[[1]]" is two deep and is taken, while three levels
    // are refused.
    EXPECT_TRUE(parseBoundedJSONOrNothing("[[1]]", 2));
    EXPECT_FALSE(parseBoundedJSONOrNothing("[[[1]]]", 2));
}

TEST(BoundedJSONTest, RefusesMoreValuesThanTheBoundWhateverTheirShape) {
    constexpr std::size_t bound = 3000;
    // Each shape at exactly the bound is taken; one value more is refused.
    // Objects count their keys too.
    struct Shape {
        std::string unit;
        std::size_t valuesPerUnit;
    };
    for (const Shape& shape : {Shape{"0", 1}, Shape{"{}", 1}, Shape{"[]", 1}, Shape{"{\"a\":1}", 3}}) {
        SCOPED_TRACE(shape.unit);
        auto document = [&](std::size_t units) {
            std::string text = "[";
            for (std::size_t i = 0; i < units; ++i) text += (i ? "," : "") + shape.unit;
            return text + "]";
        };
        // For the unit {"a":1}, worth 3 values, units is 2999 / 3 = 999, and the bound passed is
        // 999 * 3 + 1 = 2998. The document then holds exactly 1 + 2997 = 2998 values; 1000 units
        // would hold 3001 and be refused.
        const std::size_t units = (bound - 1) / shape.valuesPerUnit;  // plus the outer array
        const auto taken = parseBoundedJSONOrNothing(document(units), kMaximumJSONNestingDepth, units * shape.valuesPerUnit + 1);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->size(), units);
        try {
            parseBoundedJSON(document(units + 1), kMaximumJSONNestingDepth, units * shape.valuesPerUnit + 1);
            ADD_FAILURE() << "one unit more was taken";
        } catch (const JSONParseError& error) {
            EXPECT_EQ(error.kind(), JSONParseError::Kind::tooLarge);
        }
    }
}

TEST(BoundedJSONTest, TheDefaultBoundIsAMillionValues) {
    // What a reply is parsed with when the caller names no bound: an array
    // counts itself and each element.
    auto zeros = [](std::size_t count) {
        std::string text = "[";
        text.reserve(2 * count + 2);
        for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
        return text + "]";
    };
    // kMaximumJSONValues - 1 zeros plus the outer array reach the default bound exactly; one more
    // zero goes past it.
    const auto taken = parseBoundedJSONOrNothing(zeros(kMaximumJSONValues - 1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), kMaximumJSONValues - 1);
    EXPECT_FALSE(parseBoundedJSONOrNothing(zeros(kMaximumJSONValues)));
}

}  // namespace
}  // namespace tolvane
