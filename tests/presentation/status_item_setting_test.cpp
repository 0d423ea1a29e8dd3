/*
 * Checks StatusItemSetting, which keeps the status item's show or hide flag in a file-backed
 * UserDefaults, defaults to shown and tells registered observers the value whenever it is set or
 * re-read on sign-out.
 */
#include "presentation/status_item_setting.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

class StatusItemSettingTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    StatusItemSetting setting{defaults};
    std::vector<bool> told;
    // The observer is registered before each test body runs, so told records every notification
    // the body causes.
    void SetUp() override {
        setting.observe([this](bool enabled) { told.push_back(enabled); });
    }
};

TEST_F(StatusItemSettingTest, ShowsUntilSwitchedOffAndTellsObservers) {
    EXPECT_TRUE(setting.isEnabled()) << "the registered default";
    setting.setEnabled(false);
    EXPECT_FALSE(setting.isEnabled());
    // A fresh UserDefaults on the same file reads the stored false, which shows that setEnabled
    // writes through to disk.
    EXPECT_FALSE(UserDefaults(dir.path() / "group.json").boolValue(StatusItemSetting::key)) << "stored on disk";
    setting.setEnabled(true);
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

TEST_F(StatusItemSettingTest, SignOutKeepsAHiddenItemHidden) {
    setting.setEnabled(false);
    told.clear();
    // Sign-out keeps the stored false instead of removing the key, yet it still notifies observers
    // once with the current value.
    setting.handleLogout();
    EXPECT_FALSE(setting.isEnabled());
    EXPECT_TRUE(defaults->contains(StatusItemSetting::key));
    EXPECT_EQ(told, std::vector<bool>{false}) << "observers re-read the setting";
}

TEST_F(StatusItemSettingTest, AStoredValueThatIsNoBoolShowsTheItem) {
    // A stored value that is not a bool falls back to the default, so the item is shown.
    defaults->set(StatusItemSetting::key, "no");
    EXPECT_TRUE(setting.isEnabled());
}

}  // namespace
}  // namespace tolvane
