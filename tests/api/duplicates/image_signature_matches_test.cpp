/*
 * Checks how decideFromMatches turns one file's list of match objects into a duplicate decision,
 * and checks the isArrayOfObjects guard. In each parameter row, the first match not marked
 * "Deleted": true decides. A live match without a string ImageURI still counts as a duplicate, but
 * it gives no URI. An empty list, or a list with only deleted matches, means no duplicate.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/duplicates/image_signature_matches.h"

namespace tolvane {
namespace {

using nlohmann::json;

// The name becomes the test's suffix through the lambda at the end of the instantiation.
struct MatchCase {
    const char* name;
    const char* matches;
    bool isDuplicate;
    std::optional<std::string> uri;
};

class MatchDecisionTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchDecisionTest, FirstLiveMatchDecides) {
    const auto& c = GetParam();
    auto outcome = decideFromMatches(json::parse(c.matches));
    EXPECT_EQ(outcome.isDuplicate, c.isDuplicate);
    EXPECT_EQ(outcome.duplicateImageUri, c.uri);
}

INSTANTIATE_TEST_SUITE_P(
    Matches, MatchDecisionTest,
    ::testing::Values(
        MatchCase{"EmptyList", R"([])", false, std::nullopt},
        MatchCase{"OneLiveMatch", R"([{"ImageURI": "/api/v2/image/A-0"}])", true, "/api/v2/image/A-0"},
        // A match whose "Deleted" is false is a live image in the album: it
        // must count, or the same file is uploaded a second time.
        MatchCase{"DeletedFalseIsLive", R"([{"Deleted": false, "ImageURI": "/api/v2/image/A-0"}, {"ImageURI": "/api/v2/image/B-0"}])",
                  true, "/api/v2/image/A-0"},
        MatchCase{"DeletedTrueIsSkipped", R"([{"Deleted": true, "ImageURI": "/api/v2/image/A-0"}, {"ImageURI": "/api/v2/image/B-0"}])",
                  true, "/api/v2/image/B-0"},
        MatchCase{"OnlyDeletedMatches", R"([{"Deleted": true}, {"Deleted": true, "ImageURI": "/api/v2/image/C-0"}])", false,
                  std::nullopt},
        MatchCase{"DeletedNullIsLive", R"([{"Deleted": null, "ImageURI": "/api/v2/image/N-0"}])", true, "/api/v2/image/N-0"},
        MatchCase{"MatchWithoutUri", R"([{"FileName": "a.jpg"}])", true, std::nullopt},
        MatchCase{"UriNotAString", R"([{"ImageURI": 17}])", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty array passes, as does any array whose elements are all objects. A mixed array fails,
// and so does an object that holds an array.
TEST(ArrayOfObjectsTest, RejectsArraysWithOtherElements) {
    EXPECT_TRUE(isArrayOfObjects(json::parse(R"([])")));
    EXPECT_TRUE(isArrayOfObjects(json::parse(R"([{}, {"a": 1}])")));
    EXPECT_FALSE(isArrayOfObjects(json::parse(R"([{}, 3])")));
    EXPECT_FALSE(isArrayOfObjects(json::parse(R"({"a": []})")));
}

}  // namespace
}  // namespace tolvane
