/*
 * Tests ComponentFileTypes, a map from FileType kinds to extension lists that encodes to, and
 * decodes from, a JSON object keyed by each kind's raw value. The tests cover a round trip, keys
 * that are ignored, and malformed members that make the whole decode fail.
 */
#include "api/model/component_file_types.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

TEST(ComponentFileTypesTest, PresentKindsRoundTripAndAbsentOnesStayAbsent) {
    const ComponentFileTypes original({{FileType::image, {"jpg", "png"}}, {FileType::video, {"mov"}}});
    const json coded = original.encode();
    // Only the kinds present are written, under the raw-value keys "Image" and "Video".
    EXPECT_EQ(coded, json::parse(R"({"Image": ["jpg", "png"], "Video": ["mov"]})"));
    const auto decoded = ComponentFileTypes::decode(json::parse(coded.dump()));
    EXPECT_EQ(decoded.values(), original.values());
    EXPECT_FALSE(decoded.values().count(FileType::raw));
    EXPECT_FALSE(decoded.values().count(FileType::sidecar));
}

TEST(ComponentFileTypesTest, UnknownMembersAreIgnoredAndKeysAreCaseSensitive) {
    // "Audio" names no kind, and "raw" does not match the case-sensitive "RAW", so both are
    // skipped even though "raw" holds a number.
    const auto decoded = ComponentFileTypes::decode(json::parse(R"({"Sidecar": ["xmp"], "Audio": ["mp3"], "raw": 5})"));
    EXPECT_EQ(decoded.values(), (ComponentFileTypes::Values{{FileType::sidecar, {"xmp"}}}));
}

TEST(ComponentFileTypesTest, KnownMemberThatIsNoListOfTextsFailsTheWhole) {
    // Three ways to fail: a known key holding text instead of a list, a list containing a number,
    // and an array where an object is expected.
    for (const char* text : {R"({"RAW": "dng"})", R"({"Image": ["jpg", 1]})", R"(["Image"])"}) {
        EXPECT_THROW(ComponentFileTypes::decode(json::parse(text)), ComponentFileTypesDecodingError) << text;
    }
}

}  // namespace
}  // namespace tolvane
