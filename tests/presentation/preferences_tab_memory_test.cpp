/*
 * Tests that the chosen preferences tab is kept in UserDefaults and read back only when it names a
 * real tab. restoredPreferencesTab returns 0 for anything missing, out of range or not a plain
 * integer, and rememberPreferencesTab writes only choices made while the window is on screen.
 */
#include "presentation/preferences_tab_memory.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(PreferencesTabMemoryTest, RestoresOnlyATabThatExists) {
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "group.json");
    EXPECT_EQ(restoredPreferencesTab(defaults, 2), 0) << "nothing stored";
    // With a tab count of 2 only 0 and 1 come back; 2 is one past the end, and strings, null,
    // doubles and huge unsigned values all read as 0.
    const std::pair<nlohmann::json, int> cases[] = {
        {1, 1}, {0, 0}, {7, 0}, {2, 0}, {-1, 0}, {1e300, 0}, {"1", 0}, {nullptr, 0}, {18446744073709551615ULL, 0},
    };
    for (const auto& [stored, expected] : cases) {
        defaults.set(kSelectedPreferencesTabKey, stored);
        EXPECT_EQ(restoredPreferencesTab(defaults, 2), expected) << stored.dump();
    }
}

TEST(PreferencesTabMemoryTest, RemembersOnlyChoicesMadeOnScreenAcrossRelaunch) {
    test::TempDir dir;
    {
        UserDefaults defaults(dir.path() / "group.json");
        EXPECT_TRUE(rememberPreferencesTab(defaults, 1, true));
        EXPECT_FALSE(rememberPreferencesTab(defaults, 0, false)) << "the window's own selection while hidden";
    }
    UserDefaults relaunched(dir.path() / "group.json");
    EXPECT_EQ(restoredPreferencesTab(relaunched, 2), 1);
}

}  // namespace
}  // namespace tolvane
