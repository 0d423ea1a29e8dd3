#include "application/launch_at_login.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

class LaunchAtLoginTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir.path() / "group.json"};
    LaunchAtLogin launch{"/opt/tol vane/bin/tolvane", dir.path() / "autostart"};
    int asked = 0;
    std::function<bool()> answer(bool enable) {
        return [this, enable] {
            ++asked;
            return enable;
        };
    }
};

TEST_F(LaunchAtLoginTest, EnablingWritesAnAutostartEntryThatRunsTheExecutable) {
    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(launch.isEnabled());
    std::ifstream in(launch.entryFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/tol vane/bin/tolvane\"\n"), std::string::npos);
    EXPECT_TRUE(defaults.boolValue(kHasSeenLaunchAtLoginPromptKey));

    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 1) << "the offer is made once";
}

TEST_F(LaunchAtLoginTest, NotNowIsRememberedAndNothingIsWritten) {
    promptForLaunchAtLogin(defaults, launch, answer(false));
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(launch.entryFile()));
    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 1);
}

TEST_F(LaunchAtLoginTest, AlreadyStartingAtLoginAsksNothingAndLeavesTheKeyUnset) {
    ASSERT_TRUE(launch.setEnabled(true));
    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(defaults.contains(kHasSeenLaunchAtLoginPromptKey));
    // Switched off afterwards: the next start asks once.
    ASSERT_TRUE(launch.setEnabled(false));
    promptForLaunchAtLogin(defaults, launch, answer(false));
    EXPECT_EQ(asked, 1);
}

TEST_F(LaunchAtLoginTest, AnEntryMarkedHiddenCountsAsOff) {
    std::filesystem::create_directories(launch.entryFile().parent_path());
    std::ofstream(launch.entryFile()) << "[Desktop Entry]\nType=Application\nExec=tolvane\nHidden=true\n";
    EXPECT_FALSE(launch.isEnabled());
}

}  // namespace
}  // namespace tolvane
