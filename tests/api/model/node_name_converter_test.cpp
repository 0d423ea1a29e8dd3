#include "api/model/node_name_converter.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

struct NameCase {
    std::string base;
    int overflow;
    std::string displayName;
    std::string urlName;
};

TEST(DefaultNodeNameConverterTest, NumbersOverflowSiblingsFromTwo) {
    const NameCase cases[] = {
        {"Trip", 1, "Trip", "Trip"},
        {"Trip", 0, "Trip", "Trip"},
        {"Trip", -4, "Trip", "Trip"},
        {"Trip", 2, "Trip (02)", "Trip-02"},
        {"Trip", 12, "Trip (12)", "Trip-12"},
        {"Trip", 100, "Trip (100)", "Trip-100"},
        {"my trip", 3, "my trip (03)", "My-trip-03"},
        {"my trip", 1, "my trip", "My-trip"},
    };
    const DefaultNodeNameConverter converter;
    for (const auto& c : cases) {
        EXPECT_EQ(converter.folderName(c.base, c.overflow), c.displayName);
        EXPECT_EQ(converter.albumName(c.base, c.overflow), c.displayName);
        EXPECT_EQ(converter.folderURLName(c.base, c.overflow), c.urlName);
        EXPECT_EQ(converter.albumURLName(c.base, c.overflow), c.urlName);
    }
}

// A base name that fills the URL-name limit on its own must still give its
// numbered siblings URL names of their own; otherwise creating the sibling
// conflicts with the first node again and again.
TEST(DefaultNodeNameConverterTest, LongBaseNameKeepsTheOverflowSuffix) {
    const std::string base(70, 'x');
    const DefaultNodeNameConverter converter;
    const std::string first = converter.albumURLName(base, 1);
    const std::string second = converter.albumURLName(base, 2);
    const std::string hundredth = converter.folderURLName(base, 100);

    EXPECT_EQ(first, "X" + std::string(59, 'x'));
    EXPECT_EQ(second, "X" + std::string(56, 'x') + "-02");
    EXPECT_EQ(hundredth, "X" + std::string(55, 'x') + "-100");
    EXPECT_NE(first, second);
    EXPECT_NE(converter.albumName(base, 1), converter.albumName(base, 2));
}

}  // namespace
}  // namespace tolvane
