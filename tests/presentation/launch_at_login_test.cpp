/*
 * Tests LaunchAtLogin, which writes and reads an autostart desktop entry for an executable, and
 * promptForLaunchAtLogin, which asks once, remembers in UserDefaults that it asked, and enables
 * the entry on yes. The fixture keeps the defaults file and the autostart folder in a temporary
 * directory. Its executable path holds a space, to check the quoting. The last test writes entries
 * for paths with reserved characters and runs the format's checker on them; it is skipped when the
 * checker is missing.
 */
#include "presentation/launch_at_login.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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
    // Builds the prompt callback. It counts each question in asked and always gives the fixed
    // answer.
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
    // The path is quoted because of the space it holds.
    EXPECT_NE(text.find("Exec=\"/opt/tol vane/bin/tolvane\"\n"), std::string::npos);
    // Answering sets the key, and that key is what stops the second offer.
    EXPECT_TRUE(defaults.boolValue(kHasSeenLaunchAtLoginPromptKey));

    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 1) << "the offer is made once";
}

TEST_F(LaunchAtLoginTest, NotNowIsRememberedAndNothingIsWritten) {
    promptForLaunchAtLogin(defaults, launch, answer(false));
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(launch.entryFile()));
    // A "no" sets the key too, so a later yes is never asked for.
    promptForLaunchAtLogin(defaults, launch, answer(true));
    EXPECT_EQ(asked, 1);
}

// An entry already enabled means no question is asked and the key stays unset.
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
    // The file exists, but Hidden=true makes the entry count as off.
    std::ofstream(launch.entryFile()) << "[Desktop Entry]\nType=Application\nExec=tolvane\nHidden=true\n";
    EXPECT_FALSE(launch.isEnabled());
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The entry for executables whose paths hold what the desktop entry format
// reserves: the Exec line as the format wants it, and desktop-file-validate
// (the format's own checker) accepts the written file.
TEST(LaunchAtLoginExec, ReservedCharactersInThePathAreEscapedAndTheEntryValidates) {
    // The shell's command -v exits non-zero when the checker is not on the path.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    }
    test::TempDir dir;
    // Percent signs double to "%%". A backslash becomes four, and quotes, dollar signs and
    // backticks each gain two backslashes, since the entry escapes once for the quoted argument
    // and again for the string value. A tab is written as the two characters \t. The other
    // characters stay as they are inside the quotes.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/opt/tol vane/bin/tolvane", R"("/opt/tol vane/bin/tolvane")"},
        {"/opt/100%/%f/tolvane", R"("/opt/100%%/%%f/tolvane")"},
        {R"(/opt/back\slash/tolvane)", R"("/opt/back\\\\slash/tolvane")"},
        {R"(/opt/"quoted" it's/tolvane)", R"("/opt/\\"quoted\\" it's/tolvane")"},
        {"/opt/$HOME/`id`/tolvane", R"("/opt/\\$HOME/\\`id\\`/tolvane")"},
        {"/opt/a\tb;c&d|e<f>g~h*i?j#k(l)/tolvane", R"("/opt/a\tb;c&d|e<f>g~h*i?j#k(l)/tolvane")"},
    };
    int index = 0;
    for (const auto& [path, exec] : cases) {
        // Each case gets its own autostart folder, so no entry overwrites another.
        const auto folder = dir / ("autostart" + std::to_string(++index));
        LaunchAtLogin launch(path, folder);
        ASSERT_TRUE(launch.setEnabled(true));
        const auto text = readAll(launch.entryFile());
        EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << path << "\n" << text;
        const std::string command = "desktop-file-validate '" + launch.entryFile().string() + "' > '" +
                                    (dir / "validate.out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // WIFEXITED and WEXITSTATUS read the wait status from std::system. The case passes only if
        // the checker exits normally with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << path << "\n" << text << readAll(dir / "validate.out");
        // The checker's output must also not contain the word "error".
        EXPECT_EQ(readAll(dir / "validate.out").find("error"), std::string::npos) << path << "\n" << text
                                                                               << readAll(dir / "validate.out");
    }
}

}  // namespace
}  // namespace tolvane
