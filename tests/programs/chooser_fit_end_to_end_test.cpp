// The window's choosers (Watch a Folder, and Upload Photos and Videos) as a
// window manager (openbox) frames them on a small screen (800 x 600) and on
// a screen scaled to 200 % (1280 x 800, 640 x 400 of Qt's pixels), read from
// the X server outside the application: each opens whole on the screen, its
// frame's buttons within reach, and its own buttons (Watch Folder or Upload,
// and Cancel) say their whole words.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "shell/main_window.h"
#include "shell/source_list/source_list_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace chooser_fit_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";

// ---------------------------------------------------------------------------
// Inside the application's process

// Each of the chooser's own buttons, with whether it shows its whole text:
// as wide as its text asks and inside the chooser.
std::string buttonsOf(QFileDialog& chooser) {
    std::string said;
    for (auto* box : chooser.findChildren<QDialogButtonBox*>()) {
        for (auto* button : box->buttons()) {
            if (!button->isVisible()) continue;
            const QRect inChooser(button->mapTo(&chooser, QPoint(0, 0)), button->size());
            const bool whole = button->width() >= button->sizeHint().width() && chooser.rect().contains(inChooser);
            if (!said.empty()) said += ",";
            said += button->text().remove(QLatin1Char('&')).toStdString() + (whole ? ":whole" : ":cut");
        }
    }
    return said;
}

// Waits for the chooser `name` to be up and laid out, says its X window and
// its buttons, waits for the test process to have read its frame (the file
// `go-on` appears), then closes it with Escape, as a person would.
bool reportChooser(shell::MainWindow& window, const char* name, const std::string& goOn) {
    QFileDialog* chooser = nullptr;
    if (!waitFor([&] { return (chooser = window.findChild<QFileDialog*>(name)) && chooser->isVisible(); })) {
        return say(std::string("failed: no chooser ") + name), false;
    }
    QTest::qWait(0);  // the layout settles at the next turn of events
    say(fmt::format("chooser {} {} buttons {}", name, chooser->winId(), buttonsOf(*chooser)));
    if (!waitFor([&] { return std::filesystem::exists(goOn); })) return say("failed: never told to go on"), false;
    QTest::keyClick(chooser, Qt::Key_Escape);
    if (!waitFor([&] { return !chooser->isVisible(); })) return say(std::string("failed: Escape left ") + name), false;
    return true;
}

void openBothChoosers() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    const std::string dir = environment("E2E_GO_ON_DIR");
    QToolButton* watch = window->sourceList()->addButton(TopLevelItem::autoUpload);
    if (!watch || !watch->isVisible()) return say("failed: no add button for a watched folder");
    QTest::mouseClick(watch, Qt::LeftButton);
    if (!reportChooser(*window, "watchedFolderChooser", dir + "/first")) return;

    if (!chooseSourceRow(*window, kGallery)) return say("failed: the gallery did not show");
    QToolButton* upload = nullptr;
    if (auto* accessory = window->uploadPane()->accessoryView()) {
        upload = accessory->findChild<QToolButton*>(QStringLiteral("addButton"));
    }
    if (!upload || !upload->isVisible()) return say("failed: no Upload Photos and Videos button");
    QTest::mouseClick(upload, Qt::LeftButton);
    if (!reportChooser(*window, "uploadMediaChooser", dir + "/second")) return;
    say("done");
}

TEST(ChooserFitProcess, DISABLED_OpensBothChoosers) { runTheApplicationWith(&openBothChoosers); }

// ---------------------------------------------------------------------------
// The test process

class ChooserFitEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();
    }

    // The framed window whose client is `client`, once the window manager
    // has framed it; or the last seen when the limit passed.
    std::optional<XTopLevel> framed(XScreen& screen, std::uint32_t client) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<XTopLevel> last;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& window : screen.topLevels()) {
                if (window.client != client || !window.viewable) continue;
                last = window;
                if (!window.allowedActions.empty() && window.frameTop > 0) return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return last;
    }

    static std::string describe(const XTopLevel& window) {
        std::ostringstream text;
        text << "frame " << window.width << "x" << window.height << "+" << window.x << "+" << window.y << ", client "
             << window.clientWidth << "x" << window.clientHeight;
        return text.str();
    }
};

TEST_F(ChooserFitEndToEndTest, EachChooserOpensWithinASmallOrScaledScreenItsButtonsWhole) {
    struct Row {
        const char* screen;
        const char* scale;
        int width, height;  // the screen's, in its pixels
    };
    struct Chooser {
        const char* name;
        const char* file;  // created once its frame was read
        const char* buttons;
    };
    const Chooser choosers[] = {{"watchedFolderChooser", "first", "Watch Folder:whole,Cancel:whole"},
                                {"uploadMediaChooser", "second", "Upload:whole,Cancel:whole"}};
    for (const Row& row : {Row{"800x600x24", nullptr, 800, 600}, Row{"1280x800x24", "2", 1280, 800}}) {
        SCOPED_TRACE(std::string(row.screen) + (row.scale ? std::string(" at ") + row.scale : std::string()));
        XvfbDisplay display(row.screen, WindowManager::openbox);
        if (!display.started()) GTEST_SKIP() << "no X server with a window manager: " << display.failure();
        const auto goOn = runtime.path() / (std::string("go-on-") + (row.scale ? "scaled" : "small"));
        std::filesystem::create_directories(goOn);
        auto environment = xPlatform(display);
        if (row.scale) environment["QT_SCALE_FACTOR"] = row.scale;
        environment["E2E_GO_ON_DIR"] = goOn.string();
        // Qt's own chooser: the one whose size is the window's to choose.
        environment["TOLVANE_QT_FILE_DIALOG"] = "1";
        startApplication("ChooserFitProcess.DISABLED_OpensBothChoosers", environment);
        auto screen = XScreen::connect(display.name());
        ASSERT_NE(screen, nullptr);
        for (const Chooser& chooser : choosers) {
            SCOPED_TRACE(chooser.name);
            const auto line = lineStartingWith(std::string("chooser ") + chooser.name);
            ASSERT_TRUE(line) << seen;
            std::istringstream words(*line);
            std::string word;
            std::uint32_t id = 0;
            words >> word >> word >> id;
            const auto buttons = line->find(" buttons ");
            EXPECT_EQ(buttons == std::string::npos ? "" : line->substr(buttons + 9), chooser.buttons) << *line;
            const auto window = framed(*screen, id);
            ASSERT_TRUE(window) << "the chooser never came on the screen";
            EXPECT_GT(window->frameTop, 0) << describe(*window);
            EXPECT_GE(window->x, 0) << describe(*window);
            EXPECT_GE(window->y, 0) << describe(*window);
            EXPECT_LE(window->x + window->width, row.width) << describe(*window);
            EXPECT_LE(window->y + window->height, row.height) << describe(*window);
            std::ofstream(goOn / chooser.file) << "read";
        }
        ASSERT_TRUE(lineStartingWith("done")) << seen;
        end(SIGTERM);
    }
}

}  // namespace
}  // namespace chooser_fit_e2e
}  // namespace tolvane::test
