#include "api/tq_api_paths.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Ids = std::optional<std::vector<std::string>>;

struct PathCase {
    TQAPIEndpoint endpoint;
    Ids ids;
    std::optional<TQAPIEndpointAction> action;
    std::string expected;
};

TEST(TQAPIBuildPathTest, JoinsEndpointIdentifiersAndAction) {
    using enum TQAPIEndpointAction;
    const PathCase cases[] = {
        {TQAPIEndpoint::user, Ids{{"jo"}}, uploadLimits, "/api/v2/user/jo!uploadlimits"},
        {TQAPIEndpoint::node, Ids{{"/api/v2/node/abc"}}, std::nullopt, "/api/v2/node/abc"},
        {TQAPIEndpoint::album, Ids{{"a", "b"}}, std::nullopt, "/api/v2/album/a,b"},
        {TQAPIEndpoint::user, std::nullopt, search, "/api/v2/user!search"},
        {TQAPIEndpoint::folder, Ids{{"jo"}}, std::nullopt, "/api/v2/folder/user/jo"},
        {TQAPIEndpoint::user, Ids{std::vector<std::string>{}}, uploadLimits, "/api/v2/user!uploadlimits"},
        // The first identifier is bare, so the full path of the second stays.
        {TQAPIEndpoint::node, Ids{{"abc", "/api/v2/node/def"}}, std::nullopt,
         "/api/v2/node/abc,/api/v2/node/def"},
        // The first is a full path: stripped to "/abc"; "def" stays as it is.
        {TQAPIEndpoint::node, Ids{{"/api/v2/node/abc", "def"}}, std::nullopt, "/api/v2/node/abc,def"},
        {TQAPIEndpoint::node, Ids{{"abc/"}}, pricelist, "/api/v2/node/abc!pricelist"},
        {TQAPIEndpoint::user, Ids{{"jo"}}, usernameLookup, "/api/v2/user/jo!nicknamelookup"},
        {TQAPIEndpoint::albumTemplate, std::nullopt, systemAlbumTemplateDefault, "/api/v2/albumtemplate!systemdefault"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TQAPI::buildPath(c.endpoint, c.ids, c.action), c.expected);
    }
}

struct URLNameCase {
    std::string name;
    std::string expected;
};

TEST(TQAPIURLNameTest, FollowsTheServicesRule) {
    const URLNameCase cases[] = {
        {" my trip ", "My-trip"},
        {"Ski 2024!", "Ski-2024-"},
        {"a  b", "A--b"},
        {"", ""},
        {" \t ", ""},
        {"\tx\t", "X"},
        {"snake_case.v2", "Snake-case-v2"},
        {"2024 summer", "2024-summer"},
        {"-dash", "-dash"},
        // Letters of any script and decimal digits of any script stay.
        {"über straße", "Über-straße"},
        {"東京 旅行", "東京-旅行"},
        {"фото ٣٤", "Фото-٣٤"},
        {"ελλάδα", "Ελλάδα"},
        // Full upper-casing may give more than one character.
        {"ßtrand", "SStrand"},
        // Non-decimal numbers, symbols and emoji are replaced, one per code point.
        {"ⅻ½", "--"},
        {"a😀b", "A-b"},
        // A line break is not trimmed, only replaced.
        {"a\n", "A-"},
        // Unicode spaces at the edges are trimmed like the plain space: no-break
        // space, ideographic space, thin space; inside they become hyphens.
        {"\u00a0Trip\u00a0", "Trip"},
        {"\u3000旅行\u3000", "旅行"},
        {"\u2009a\u00a0b\u2009", "A-b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TQAPI::urlName(c.name), c.expected) << c.name;
    }
}

TEST(TQAPIURLNameTest, CutsToSixtyUserPerceivedCharacters) {
    const std::string sixtyOne(61, 'a');
    EXPECT_EQ(TQAPI::urlName(sixtyOne), "A" + std::string(59, 'a'));

    std::string umlauts;
    for (int i = 0; i < 61; ++i) umlauts += "ä";
    std::string expected = "Ä";
    for (int i = 0; i < 59; ++i) expected += "ä";
    EXPECT_EQ(TQAPI::urlName(umlauts), expected);  // counted in characters, not bytes
}

TEST(TQAPIURLNameTest, SuffixSurvivesTheCut) {
    const std::string sixty(60, 'b');
    EXPECT_EQ(TQAPI::urlName(sixty, "-02"), "B" + std::string(56, 'b') + "-02");
    EXPECT_EQ(TQAPI::urlName("short", "-02"), "Short-02");
    // Trailing blanks of the name sit inside the result, as for the name alone.
    EXPECT_EQ(TQAPI::urlName("trip ", "-03"), "Trip--03");
    EXPECT_EQ(TQAPI::urlName("  ", "-02"), "-02");
}

}  // namespace
}  // namespace tolvane
