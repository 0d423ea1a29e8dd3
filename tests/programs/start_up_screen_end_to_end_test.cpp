// The first start as a person sees it on a bare X server (Xvfb, no window
// manager, no session bus), read from outside the application: with no
// service key, the alert that says where the key goes lies on top of the
// sign-in sheet, both are painted on the screen (not blank windows), and
// the top-most alert has the keyboard focus.
//
// Without a session bus the secret store cannot be reached either, so a
// second alert says so, on the same sheet. The bus address names a socket
// that does not exist: left unset, the client libraries would start a bus
// of their own when the machine allows it, and whether a keyring then
// answers depends on the machine, not on the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/started_program.h"
#include "support/temp_dir.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(120);

// The windows the server shows, bottom first; Qt's helper windows are
// 1 x 1 or 3 x 3 and never mapped.
std::vector<XTopLevel> shownWindows(XScreen& screen) {
    std::vector<XTopLevel> shown;
    for (const auto& window : screen.topLevels()) {
        if (window.viewable && window.width > 10 && window.height > 10) shown.push_back(window);
    }
    return shown;
}

std::string describe(const std::vector<XTopLevel>& windows) {
    std::ostringstream text;
    for (const auto& window : windows) {
        text << "  " << window.width << "x" << window.height << "+" << window.x << "+" << window.y << " \""
             << window.name << "\"\n";
    }
    return text.str();
}

// What the screen shows of the application once its sheet and its alerts
// are up: the sheet (the window-modal sign-in, 600 x 450 at its start) and
// every window above it, each lying inside it; the last is on top.
struct SheetAndAlerts {
    XTopLevel sheet;
    std::vector<XTopLevel> alerts;
};

std::optional<SheetAndAlerts> sheetWithAlertsOnTop(const std::vector<XTopLevel>& shown) {
    for (std::size_t index = 0; index + 1 < shown.size(); ++index) {
        if (shown[index].width != 600) continue;
        SheetAndAlerts found{shown[index], {shown.begin() + index + 1, shown.end()}};
        for (const auto& alert : found.alerts) {
            if (!found.sheet.contains(alert) || alert.width >= found.sheet.width) return std::nullopt;
        }
        return found;
    }
    return std::nullopt;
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
    const auto noBus = "unix:path=" + (runtime.path() / "no-session-bus").string();
    StartedProgram application({TOLVANE_APP_EXECUTABLE},
                               {{"DISPLAY", display.name().c_str()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"WAYLAND_DISPLAY", nullptr},
                                    {"DBUS_SESSION_BUS_ADDRESS", noBus.c_str()},
                                    {"TN_API_CONSUMER_KEY", nullptr},
                                    {"TN_API_CONSUMER_SECRET", nullptr},
                                    {"TOLVANE_BUNDLE_INFO", nullptr},
                                    {"XDG_RUNTIME_DIR", runDir.c_str()},
                                    {"XDG_STATE_HOME", stateDir.c_str()},
                                    {"TOLVANE_LOG_SINK", "file"},
                                    {"ASAN_OPTIONS", sanitizer.c_str()}},
                                   output);
    ASSERT_TRUE(application.started());

    // The screen is read until the alerts are up and painted, or the limit
    // passes: start-up under a sanitizer on a loaded machine takes seconds.
    std::vector<XTopLevel> shown;
    std::optional<SheetAndAlerts> windows;
    std::vector<std::optional<XScreenArea>> alertPixels;
    std::optional<XScreenArea> sheetPixels;
    const auto painted = [](const std::optional<XScreenArea>& area) {
        return area && area->distinctColours() > 8 && area->blackShare() < 0.5;
    };
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline && application.running()) {
        shown = shownWindows(*screen);
        windows = sheetWithAlertsOnTop(shown);
        if (windows && !windows->alerts.empty()) {
            const auto& sheet = windows->sheet;
            alertPixels.clear();
            int lowest = sheet.y;
            for (const auto& alert : windows->alerts) {
                alertPixels.push_back(screen->read(alert.x, alert.y, alert.width, alert.height));
                lowest = std::max(lowest, alert.y + alert.height);
            }
            // The sheet's band below the alerts, which they do not cover.
            sheetPixels = screen->read(sheet.x, lowest, sheet.width, sheet.y + sheet.height - lowest);
            if (painted(alertPixels.back()) && painted(sheetPixels) && screen->focus() == windows->alerts.back().id) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const auto context = "the screen shows, bottom first:\n" + describe(shown) + "the application logged:\n" +
                         readText(home.path() / "state" / "tolvane" / "logs" / "tolvane.log") + readText(output);
    ASSERT_TRUE(windows && !windows->alerts.empty()) << "no alert on top of the sign-in sheet; " << context;
    // The key's alert, and the secret store's, which a bus-less start adds.
    EXPECT_LE(windows->alerts.size(), 2u) << context;
    // A window the server shows but the application never painted is one
    // colour (black on Xvfb); a painted alert has its text, icon and button.
    // Only the top-most alert is wholly visible.
    ASSERT_TRUE(alertPixels.back() && sheetPixels);
    EXPECT_GT(alertPixels.back()->distinctColours(), 8u) << "the alert is blank; " << context;
    EXPECT_LT(alertPixels.back()->blackShare(), 0.5) << "the alert is black; " << context;
    EXPECT_GT(sheetPixels->distinctColours(), 8u) << "the sheet is blank; " << context;
    EXPECT_LT(sheetPixels->blackShare(), 0.5) << "the sheet is black; " << context;
    EXPECT_EQ(screen->focus(), windows->alerts.back().id) << "the alert does not have the keyboard focus; " << context;
}

}  // namespace
}  // namespace tolvane::test
