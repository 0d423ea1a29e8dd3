// The first start as a person sees it on a bare X server (Xvfb, no window
// manager, no session bus), read from outside the application: with no
// service key, the alert that says where the key goes lies on top of the
// sign-in sheet, both are painted on the screen (not blank windows), and
// the alert has the keyboard focus.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(120);

// The executable, started with the test's environment changed by `changes`
// (a value of nullptr removes the variable); stopped with the test.
class StartedApplication {
public:
    StartedApplication(const std::vector<std::pair<std::string, const char*>>& changes,
                       const std::filesystem::path& output) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const auto name = text.substr(0, text.find('='));
            bool changed = false;
            for (const auto& change : changes) changed = changed || change.first == name;
            if (!changed) environment.push_back(text);
        }
        for (const auto& [name, value] : changes) {
            if (value) environment.push_back(name + "=" + value);
        }
        std::vector<char*> pointers;
        for (auto& entry : environment) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            FILE* log = std::fopen(output.c_str(), "w");
            if (log) {
                dup2(fileno(log), STDOUT_FILENO);
                dup2(fileno(log), STDERR_FILENO);
            }
            char* argv[] = {const_cast<char*>(TOLVANE_APP_EXECUTABLE), nullptr};
            execve(TOLVANE_APP_EXECUTABLE, argv, pointers.data());
            _exit(127);
        }
    }
    ~StartedApplication() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the screen shows of the application once its sheet and an alert on
// it are up: the sheet (the window-modal sign-in, 600 x 450 at its start),
// and the top-most window inside it.
struct SheetAndAlert {
    XTopLevel sheet, alert;
};

std::optional<SheetAndAlert> sheetWithAlertOnTop(XScreen& screen) {
    std::vector<XTopLevel> shown;
    for (const auto& window : screen.topLevels()) {
        // Qt's helper windows are 1 x 1 or 3 x 3 and never mapped.
        if (window.viewable && window.width > 10 && window.height > 10) shown.push_back(window);
    }
    if (shown.size() < 3) return std::nullopt;  // the window, the sheet, the alert
    const XTopLevel& top = shown.back();
    const XTopLevel& below = shown[shown.size() - 2];
    if (!below.contains(top) || below.width <= top.width) return std::nullopt;
    return SheetAndAlert{below, top};
}

TEST(StartUpScreenEndToEndTest, WithoutAServiceKeyTheAlertLiesOnTopOfTheSheetPaintedAndFocused) {
    XvfbDisplay display;
    if (!display.started()) GTEST_SKIP() << "no X server for the window: " << display.failure();
    auto screen = XScreen::connect(display.name());
    ASSERT_NE(screen, nullptr) << "the test cannot read the X server it started";

    IsolatedHome home;
    TempDir runtime;
    std::filesystem::create_directories(runtime.path() / "run");
    std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all);
    const auto runDir = (runtime.path() / "run").string();
    const auto stateDir = (home.path() / "state").string();
    const auto sanitizer = XvfbDisplay::sanitizerOptionsForXClients();
    const auto output = runtime.path() / "application.out";
    StartedApplication application({{"DISPLAY", display.name().c_str()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"WAYLAND_DISPLAY", nullptr},
                                    {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                                    {"TN_API_CONSUMER_KEY", nullptr},
                                    {"TN_API_CONSUMER_SECRET", nullptr},
                                    {"TOLVANE_BUNDLE_INFO", nullptr},
                                    {"XDG_RUNTIME_DIR", runDir.c_str()},
                                    {"XDG_STATE_HOME", stateDir.c_str()},
                                    {"TOLVANE_LOG_SINK", "file"},
                                    {"ASAN_OPTIONS", sanitizer.c_str()}},
                                   output);
    ASSERT_TRUE(application.started());

    // The screen is read until the alert is up and painted, or the limit
    // passes: start-up under a sanitizer on a loaded machine takes seconds.
    std::optional<SheetAndAlert> windows;
    std::optional<XScreenArea> alertPixels, sheetPixels;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline && application.running()) {
        windows = sheetWithAlertOnTop(*screen);
        if (windows) {
            const auto& [sheet, alert] = *windows;
            alertPixels = screen->read(alert.x, alert.y, alert.width, alert.height);
            // The sheet's band below the alert, which the alert does not cover.
            const int below = alert.y + alert.height;
            sheetPixels = screen->read(sheet.x, below, sheet.width, sheet.y + sheet.height - below);
            if (alertPixels && sheetPixels && alertPixels->distinctColours() > 8 && sheetPixels->distinctColours() > 8 &&
                screen->focus() == alert.id) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(windows) << "no alert on top of a sheet; the application wrote:\n" << readText(output);
    ASSERT_TRUE(alertPixels && sheetPixels);
    const auto& [sheet, alert] = *windows;
    EXPECT_EQ(sheet.width, 600) << "the sign-in sheet is under the alert";
    // A window the server shows but the application never painted is one
    // colour (black on Xvfb); a painted alert has its text, icon and button.
    EXPECT_GT(alertPixels->distinctColours(), 8u) << "the alert is blank";
    EXPECT_LT(alertPixels->blackShare(), 0.5) << "the alert is black";
    EXPECT_GT(sheetPixels->distinctColours(), 8u) << "the sheet is blank";
    EXPECT_LT(sheetPixels->blackShare(), 0.5) << "the sheet is black";
    EXPECT_EQ(screen->focus(), alert.id) << "the alert does not have the keyboard focus";
}

}  // namespace
}  // namespace tolvane::test
