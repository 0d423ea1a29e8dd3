// The window and its sign-in sheet as a window manager (openbox) frames
// them, read from the X server outside the application: the sheet, which
// belongs to its window, gets no frame of its own and so no buttons that
// could not do anything; the window opens whole on a small screen and on a
// screen scaled to 200 %, its frame's buttons within reach, and so does the
// sign-in sheet.

#include <QDialog>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "shell/main_window.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace window_frame_e2e {
namespace {

// Inside the application's process: says the X windows of the main window
// and of the sign-in sheet once the sheet is up.
void reportTheSignInSheet() {
    shell::MainWindow* window = nullptr;
    QDialog* sheet = nullptr;
    const bool up = waitFor([&] {
        window = mainWindow();
        sheet = window ? window->signInDialog() : nullptr;
        return sheet && sheet->isVisible() && window->isVisible();
    });
    if (!up) return say("failed: no sign-in sheet on the window");
    say("sheet " + std::to_string(sheet->winId()) + " window " + std::to_string(window->winId()));
}

TEST(WindowFrameProcess, DISABLED_ShowsTheSignInSheet) { runTheApplicationWith(&reportTheSignInSheet); }

class WindowFrameEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        ApplicationUnderTest::SetUp();
        answerLaunchAtLoginOffer();
    }

    // Starts the application on `display` (with `scale`, Qt's scale factor,
    // when given) and reads the X windows of its window and its sheet.
    void start(const XvfbDisplay& display, const char* scale) {
        auto environment = xPlatform(display);
        if (scale) environment["QT_SCALE_FACTOR"] = scale;
        startApplication("WindowFrameProcess.DISABLED_ShowsTheSignInSheet", environment);
        const auto line = lineStartingWith("sheet");
        ASSERT_TRUE(line) << seen;
        std::istringstream words(*line);
        std::string word;
        words >> word >> sheetId >> word >> windowId;
        screen = XScreen::connect(display.name());
        ASSERT_NE(screen, nullptr);
    }

    // The framed window whose client is `client`, once the window manager
    // has taken it in (it then says which actions it offers the window, and
    // what its frame takes) and, when `expectsFrame`, framed it; or the
    // last seen when the limit passed.
    std::optional<XTopLevel> framed(std::uint32_t client, bool expectsFrame) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<XTopLevel> last;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& window : screen->topLevels()) {
                if (window.client != client || !window.viewable) continue;
                last = window;
                const bool managed = !window.allowedActions.empty();
                if (managed && (!expectsFrame || window.frameTop > 0)) return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }

    static std::string describe(const XTopLevel& window) {
        std::ostringstream text;
        text << "frame " << window.width << "x" << window.height << "+" << window.x << "+" << window.y << ", client "
             << window.clientWidth << "x" << window.clientHeight << ", extents " << window.frameLeft << ","
             << window.frameRight << "," << window.frameTop << "," << window.frameBottom;
        return text.str();
    }

    std::uint32_t sheetId = 0, windowId = 0;
    std::unique_ptr<XScreen> screen;
};

TEST_F(WindowFrameEndToEndTest, TheSignInSheetHasNoFrameButtonsUnderAWindowManager) {
    XvfbDisplay display("1280x900x24", WindowManager::openbox);
    if (!display.started()) GTEST_SKIP() << "no X server with a window manager: " << display.failure();
    start(display, nullptr);
    const auto window = framed(windowId, true);
    ASSERT_TRUE(window) << "the window never came on the screen";
    ASSERT_GT(window->frameTop, 0) << "the window manager framed nothing: " << describe(*window);
    // Settled: the window manager has framed the window, and the sheet came after it.
    const auto sheet = framed(sheetId, false);
    ASSERT_TRUE(sheet) << "the sheet never came on the screen";
    EXPECT_EQ(sheet->frameTop, 0) << "the sheet has a title bar, with its buttons: " << describe(*sheet);
    EXPECT_EQ(sheet->width, sheet->clientWidth) << describe(*sheet);
    EXPECT_EQ(sheet->height, sheet->clientHeight) << describe(*sheet);
    // On the window it belongs to.
    EXPECT_TRUE(window->contains(*sheet)) << "sheet " << describe(*sheet) << "; window " << describe(*window);
}

// Screens too small for the window's usual size: its frame, title bar and
// buttons included, lies within the screen.
TEST_F(WindowFrameEndToEndTest, TheWindowOpensWithinASmallOrScaledScreen) {
    struct Row {
        const char* screen;
        const char* scale;
        int width, height;  // the screen's, in its pixels
    };
    for (const Row& row : {Row{"800x600x24", nullptr, 800, 600}, Row{"1280x800x24", "2", 1280, 800}}) {
        SCOPED_TRACE(std::string(row.screen) + (row.scale ? std::string(" at ") + row.scale : std::string()));
        XvfbDisplay display(row.screen, WindowManager::openbox);
        if (!display.started()) GTEST_SKIP() << "no X server with a window manager: " << display.failure();
        start(display, row.scale);
        const auto window = framed(windowId, true);
        ASSERT_TRUE(window) << "the window never came on the screen";
        EXPECT_GT(window->frameTop, 0) << describe(*window);
        EXPECT_GE(window->x, 0) << describe(*window);
        EXPECT_GE(window->y, 0) << describe(*window);
        EXPECT_LE(window->x + window->width, row.width) << describe(*window);
        EXPECT_LE(window->y + window->height, row.height) << describe(*window);
        end(SIGTERM);
    }
}

// 1280 x 800 at 200 % leaves 640 x 400 of Qt's pixels, less than the sheet's
// usual 600 x 450: it opens smaller, whole on the screen, still without a
// frame.
TEST_F(WindowFrameEndToEndTest, TheSignInSheetOpensWithinAScaledScreen) {
    XvfbDisplay display("1280x800x24", WindowManager::openbox);
    if (!display.started()) GTEST_SKIP() << "no X server with a window manager: " << display.failure();
    start(display, "2");
    ASSERT_TRUE(framed(windowId, true)) << "the window never came on the screen";
    const auto sheet = framed(sheetId, false);
    ASSERT_TRUE(sheet) << "the sheet never came on the screen";
    EXPECT_EQ(sheet->frameTop, 0) << describe(*sheet);
    EXPECT_GE(sheet->x, 0) << describe(*sheet);
    EXPECT_GE(sheet->y, 0) << describe(*sheet);
    EXPECT_LE(sheet->x + sheet->width, 1280) << describe(*sheet);
    EXPECT_LE(sheet->y + sheet->height, 800) << describe(*sheet);
    end(SIGTERM);
}

}  // namespace
}  // namespace window_frame_e2e
}  // namespace tolvane::test
