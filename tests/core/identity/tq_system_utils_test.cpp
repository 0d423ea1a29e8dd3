// The identifiers named after the host application's bundle identifier, and
// the application group's settings and folder.

#include "core/identity/tq_system_utils.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/identity/app_group.h"
#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// The shared UserDefaults is reset before and after each test, so defaults cached by another test
// neither leak in nor out.
class AppGroupTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetSharedForTesting(); }
    void TearDown() override { UserDefaults::resetSharedForTesting(); }
    test::IsolatedHome home_;
};

// The group name is "group." plus the bundle identifier, and its defaults file is that name plus
// ".json" in the config folder. A value set through one appGroupUserDefaults() is read back
// through another.
TEST_F(AppGroupTest, TheGroupIsNamedAfterTheBundleIdentifierAndSharesItsDefaults) {
    const auto bundleIdentifier = mainBundle().bundleIdentifier();
    ASSERT_FALSE(bundleIdentifier.empty());
    EXPECT_EQ(TQSystemUtils::hostAppBundleIdentifier(), bundleIdentifier);
    EXPECT_EQ(TQSystemUtils::appGroupIdentifier(), "group." + bundleIdentifier);

    auto defaults = appGroupUserDefaults();
    EXPECT_EQ(defaults->file(), appConfigDir() / ("group." + bundleIdentifier + ".json"));
    ASSERT_TRUE(defaults->set("showStatusItem", true));
    EXPECT_TRUE(appGroupUserDefaults()->boolValue("showStatusItem"));
    EXPECT_EQ(appGroupContainerDirectory(), groupContainerDir("group." + bundleIdentifier));
}

// Runs in a child process with the bundle information it was given.
TEST(AppGroupChild, DISABLED_PrintsTheIdentifiers) {
    // The name's DISABLED_ prefix keeps gtest from running this test on its own. The environment
    // check makes it fail unless a parent started it with bundle information.
    ASSERT_NE(std::getenv("TOLVANE_BUNDLE_INFO"), nullptr);
    const auto dataFolder = xdgDataHome();
    const auto container = appGroupContainerDirectory();
    // contained is 1 only when the container lies under the data folder and its parent folder is
    // named "groups". The bool prints as 0 or 1.
    std::printf("host=[%s] group=[%s] defaults=[%s] contained=%d\n", TQSystemUtils::hostAppBundleIdentifier().c_str(),
                TQSystemUtils::appGroupIdentifier().c_str(),
                appGroupUserDefaults()->file().filename().string().c_str(),
                container.string().rfind(dataFolder.string(), 0) == 0 && container.parent_path().filename() == "groups");
}

// PrintTo shows only the case name, so gtest's output names the case instead of dumping the JSON.
struct BundleCase {
    const char* name;
    const char* info;
    const char* expected;
    friend void PrintTo(const BundleCase& value, std::ostream* out) { *out << value.name; }
};

class AppGroupBundleTest : public ::testing::TestWithParam<BundleCase> {};

// The child's HOME and XDG folders all point into the temporary folder, so its settings and data
// land there. The test passes when the expected text appears anywhere in the child's output.
TEST_P(AppGroupBundleTest, IdentifiersFollowTheBundle) {
    test::TempDir folder;
    std::ofstream(folder / "Info.json") << GetParam().info;
    auto child = test::runTestInChild("AppGroupChild.DISABLED_PrintsTheIdentifiers",
                                      {{"TOLVANE_BUNDLE_INFO", (folder / "Info.json").string()},
                                       {"HOME", folder.path().string()},
                                       {"XDG_CONFIG_HOME", (folder / "config").string()},
                                       {"XDG_DATA_HOME", (folder / "data").string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find(GetParam().expected), std::string::npos) << child.output;
}

// In "PathInIdentifier" the identifier is still echoed in host and group, but the settings file
// falls back to standard.json, and the container still counts as contained.
INSTANTIATE_TEST_SUITE_P(
    Bundles, AppGroupBundleTest,
    ::testing::Values(
        BundleCase{"Identified", R"({"CFBundleIdentifier": "com.example.app"})",
                   "host=[com.example.app] group=[group.com.example.app] defaults=[group.com.example.app.json] "
                   "contained=1"},
        // A bundle without an identifier: the empty service name, the group "group.".
        BundleCase{"NoIdentifier", "{}", "host=[] group=[group.] defaults=[group..json] contained=1"},
        // An identifier that would lead the settings file out of its folder.
        BundleCase{"PathInIdentifier", R"({"CFBundleIdentifier": "../../escape"})",
                   "host=[../../escape] group=[group.../../escape] defaults=[standard.json] contained=1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
