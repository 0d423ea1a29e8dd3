// The main window's life as a user lives it, on a real X server (Xvfb, no
// window manager) against the stand-in: sign in, close the window (Ctrl+W;
// with no tray the first close says uploads go on), and a file dropped into
// the watched folder still reaches the service; a second start brings the
// window back; the window is moved and resized and Quit (Ctrl+Q) ends the
// application, and the next start opens it where it was left. A driver in
// the application's process presses the keys and reports, one line at a
// time; the test process plays the user's surroundings.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "shell/main_window.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace window_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
// Where the user leaves the window before quitting.
const QRect kLeftAt(123, 87, 840, 530);
const QList<int> kSplitLeftAt{300, 540};

// ---------------------------------------------------------------------------
// Inside the application's process

// Runs each step on a timer until it returns true, then the next.
void runSteps(std::vector<std::function<bool()>> steps) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto at = std::make_shared<std::size_t>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, at, steps = std::move(steps)] {
        while (*at < steps.size() && steps[*at]()) ++*at;
        if (*at == steps.size()) timer->stop();
    });
    timer->start(20);
}

std::string frameLine(shell::MainWindow* window) {
    const QRect frame = window->geometry();
    const auto sizes = window->splitter()->sizes();
    return fmt::format("frame {} {} {} {} split {} {}", frame.x(), frame.y(), frame.width(), frame.height(),
                       sizes.value(0), sizes.value(1));
}

void closeComeBackAndQuit() {
    const auto signedIn = signIn(kEmail, kPassword);
    if (!signedIn.window) return say("failed: " + signedIn.failure);
    shell::MainWindow* window = signedIn.window;
    if (!takeFocus(window, std::chrono::seconds(10))) return say("failed: the window never became active");
    say("signed-in");

    // From here on the driver never blocks in a nested loop: a quit the
    // application asks for (as closing its last window would) must be free
    // to end the event loop. Each step runs on a timer until it holds.
    using Step = std::function<bool()>;
    auto press = [window](Qt::Key key) {
        return Step([window, key] {
            window->activateWindow();
            if (!window->isActiveWindow()) return false;  // no window manager: wait for the focus
            QTest::keyClick(window, key, Qt::ControlModifier);
            return true;
        });
    };
    auto comeBack = [window] {
        return Step([window] {
            if (!window->isVisible()) return false;
            say("shown-again");
            return true;
        });
    };
    runSteps({
        press(Qt::Key_W),
        [window] {
            if (!window->closingNote() || !window->closingNote()->isVisible()) return false;
            say("note " + window->closingNote()->text().toStdString());
            QTest::mouseClick(window->closingNote()->buttons().front(), Qt::LeftButton);
            return true;
        },
        [window] {
            if (window->isVisible()) return false;
            say("closed");
            return true;
        },
        comeBack(),
        // The next close hides it at once, and the application still runs.
        press(Qt::Key_W),
        [window] {
            if (window->isVisible()) return false;
            say(fmt::format("closed-again note={}", window->closingNote() ? 1 : 0));
            return true;
        },
        comeBack(),
        [window] {
            window->setGeometry(kLeftAt);
            return true;
        },
        [window] {
            if (window->geometry() != kLeftAt) return false;
            window->splitter()->setSizes(kSplitLeftAt);  // the handle's width comes off the second
            return true;
        },
        [window] {
            if (window->splitter()->sizes().value(0) != kSplitLeftAt.value(0)) return false;
            say(frameLine(window));
            return true;
        },
        press(Qt::Key_Q),
    });
}

void reportTheFrame() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && window->isVisible() && window->windowHandle()->isExposed(); })) {
        return say("failed: no window");
    }
    say(frameLine(window));
    if (!waitFor([&] { return window->signInDialog() && window->signInDialog()->isVisible(); })) {
        return say("failed: no sheet");
    }
    QCoreApplication::quit();
    // Still here: the quit was stopped; say so rather than hang.
    QTimer::singleShot(0, [] { say("failed: the quit was refused"); });
}

TEST(WindowLifecycleProcess, DISABLED_ClosesComesBackAndQuits) { runTheApplicationWith(&closeComeBackAndQuit); }
TEST(WindowLifecycleProcess, DISABLED_ReportsTheFrame) { runTheApplicationWith(&reportTheFrame); }

// ---------------------------------------------------------------------------
// The test process

class WindowLifecycleEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
        // Answered on an earlier run; its alert would hold the keys.
        answerLaunchAtLoginOffer();
        watched = addWatchedFolder("Pictures");
    }

    void startApplication(const std::string& driver) {
        ApplicationUnderTest::startApplication("WindowLifecycleProcess.DISABLED_" + driver, xPlatform(*display));
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path watched;
};

TEST_F(WindowLifecycleEndToEndTest, AClosedWindowKeepsUploadingComesBackOnASecondStartAndQuitKeepsItsFrame) {
    startApplication("ClosesComesBackAndQuits");
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    auto note = lineStartingWith("note");
    ASSERT_TRUE(note) << seen;
    EXPECT_EQ(*note, "note Tolvane keeps uploading");
    ASSERT_TRUE(lineStartingWith("closed")) << seen;

    // The window is gone; the watched folder is still watched.
    std::ofstream(watched / "after-close.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 25) + " a small picture\xFF\xD9";
    EXPECT_TRUE(standinReceives("after-close.jpg")) << "the application said:\n" << seen;

    for (const char* file : {"", "after-second-close.jpg"}) {
        if (*file) {
            auto closedAgain = lineStartingWith("closed-again");
            ASSERT_TRUE(closedAgain) << seen;
            EXPECT_EQ(*closedAgain, "closed-again note=0") << "told once";
            std::ofstream(watched / file, std::ios::binary) << std::string("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 25) + " another picture\xFF\xD9";
            EXPECT_TRUE(standinReceives(file)) << "the application said:\n" << seen;
        }
        const auto [status, output] = secondStart();
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("already running"), std::string::npos) << output;
        ASSERT_TRUE(lineStartingWith("shown-again")) << seen;
    }
    auto left = lineStartingWith("frame");
    ASSERT_TRUE(left) << seen;
    auto exited = lineStartingWith("exited");
    ASSERT_TRUE(exited) << "Ctrl+Q did not quit:\n" << seen;
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0);

    startApplication("ReportsTheFrame");
    auto restored = lineStartingWith("frame");
    ASSERT_TRUE(restored) << seen;
    EXPECT_EQ(*restored, *left) << "the next start opens the window where Quit left it";
    // Quit with the sign-in sheet up and the window never closed before:
    // neither the sheet nor the first close's note holds it.
    auto quit = lineStartingWith("exited");
    ASSERT_TRUE(quit) << "Quit did not end the application:\n" << seen;
    EXPECT_EQ(*quit, "exited 0");
}

}  // namespace
}  // namespace window_e2e
}  // namespace tolvane::test
