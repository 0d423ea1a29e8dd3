/*
 * Tests for the wait titles: the refresh list holds 22 distinct texts that each end in an
 * ellipsis, nextAlternateTitle never returns the current title in 2000 draws yet reaches every
 * one, the empty and single-title cases behave as described, and secureRandomIndex stays in range.
 */
#include "presentation/wait_titles.h"

#include <set>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(WaitTitles, TheRefreshListHoldsTwentyTwoDifferentTextsEndingInAnEllipsis) {
    const auto& titles = WaitTitles::refreshAlternateTitles();
    ASSERT_EQ(titles.size(), 22u);
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), 22u);
    for (const auto& title : titles) {
        // U+2026 takes three bytes in UTF-8, so each title's last three bytes are compared; the
        // size check first keeps substr from starting before the string.
        ASSERT_GE(title.size(), 3u);
        EXPECT_EQ(title.substr(title.size() - 3), "\u2026") << title;
    }
    EXPECT_EQ(titles.front(), "Developing negatives…");
    EXPECT_EQ(titles.back(), "Locking exposure…");
}

TEST(WaitTitles, NeverShowsTheSameTextTwiceInARow) {
    const auto& titles = WaitTitles::refreshAlternateTitles();
    std::optional<std::string> current;
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto next = WaitTitles::nextAlternateTitle(titles, current);
        ASSERT_TRUE(next);
        ASSERT_NE(next, current);
        seen.insert(*next);
        current = next;
    }
    // Over 2000 draws among 22 titles, a title that could never be picked would show up as a
    // smaller set.
    EXPECT_EQ(seen.size(), titles.size()) << "every text comes up";
}

TEST(WaitTitles, AnEmptyListGivesNothingAndAListOfOneTextEndsTheLoop) {
    EXPECT_FALSE(WaitTitles::nextAlternateTitle({}, std::nullopt));
    // With only one title, and that title current, the same title comes back rather than none.
    EXPECT_EQ(WaitTitles::nextAlternateTitle({"a…"}, std::string("a…")), "a…");
}

TEST(WaitTitles, SecureIndexStaysBelowTheCount) {
    for (std::size_t count : {1u, 2u, 3u, 22u, 1000u}) {
        // The counts include 1, where 0 is the only index in range.
        for (int i = 0; i < 200; ++i) ASSERT_LT(WaitTitles::secureRandomIndex(count), count);
    }
}

}  // namespace
}  // namespace tolvane
