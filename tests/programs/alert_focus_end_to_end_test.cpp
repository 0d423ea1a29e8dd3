// An alert keeps the keyboard on a bare X server, with no window manager to
// hand it back (a kiosk, a remote session): the warning that the password
// was found in a breach opens as sign-in ends, the account's refresh puts
// its wait sheet up meanwhile, and once the sheet has gone a key press made
// through the X server (XTest) still answers the warning. The stand-in
// holds the refresh until both are up.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "shell/main_window.h"
#include "shell/wait_sheet.h"
#include "standin/standin_server.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/end_to_end_limits.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::test {
namespace alert_focus_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
// The refresh's first request after sign-in, which the stand-in holds.
constexpr const char* kRefreshPath = "/api/v2/user/jo!uploadlimits";

// ---------------------------------------------------------------------------
// Inside the application's process

std::string activeWindowName(QWidget* alert) {
    QWidget* active = QApplication::activeWindow();
    if (!active) return "none";
    if (active == alert) return "alert";
    return active->objectName().isEmpty() ? active->metaObject()->className() : active->objectName().toStdString();
}

// Signs in through the sheet; says "both-up <alert's X window>" once the
// breach warning and the refresh's wait sheet are on screen, "sheet-gone"
// when the sheet has gone, "answered" when the warning is answered, and
// which window is active whenever that changes.
void signInWithABreachedPassword() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return say("failed: no sign-in sheet");
    }
    QTest::keyClicks(visibleField(window, "EMAIL"), kEmail);
    QTest::keyClick(visibleField(window, "EMAIL"), Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) return say("failed: no password screen");
    QTest::keyClicks(visibleField(window, "PASSWORD"), kPassword);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    if (!waitFor([&] {
            return window->currentAlert() && window->currentAlert()->isVisible() && window->waitSheet() &&
                   window->waitSheet()->isVisible();
        })) {
        return say("failed: the warning and the wait sheet were never up together");
    }
    QPointer<QWidget> alert = window->currentAlert();
    QObject::connect(qobject_cast<QDialog*>(alert.data()), &QDialog::finished, [] { say("answered"); });
    say("both-up " + std::to_string(alert->winId()));
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [window, alert, said = false, last = std::string()]() mutable {
        if (!said && !window->waitSheet()) {
            said = true;
            say("sheet-gone");
        }
        if (const auto now = "active " + activeWindowName(alert); now != last) say(last = now);
    });
    reporter->start(20);
}

TEST(AlertFocusProcess, DISABLED_SignsInWithABreachedPassword) { runTheApplicationWith(&signInWithABreachedPassword); }

// ---------------------------------------------------------------------------
// The test process

class AlertFocusEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        // A bare X server: no window manager gives the focus to anyone.
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        addSignInAccount(kEmail, kPassword, true);
        answerLaunchAtLoginOffer();
    }
    std::unique_ptr<XvfbDisplay> display;
};

TEST_F(AlertFocusEndToEndTest, TheBreachWarningHasTheKeyboardAgainOnceTheWaitSheetOverItHasGone) {
    standin->server().setFault(kRefreshPath, standin::Fault::holdUntilReleased());
    startApplication("AlertFocusProcess.DISABLED_SignsInWithABreachedPassword", xPlatform(*display));
    const auto bothUp = lineStartingWith("both-up ");
    ASSERT_TRUE(bothUp) << seen;
    const unsigned long alertWindow = std::stoul(bothUp->substr(std::string("both-up ").size()));
    standin->server().clearFaults();
    standin->server().releaseHeld();
    ASSERT_TRUE(lineStartingWith("sheet-gone")) << seen;

    // Return goes where the server sends keys: to the warning, whose
    // default button answers it. A press the window system gave elsewhere
    // while the focus was still moving is pressed again, once the focus is
    // back on the warning.
    XKeyboard keyboard(display->name());
    bool answered = false;
    for (int presses = 0; presses < 3 && !answered; ++presses) {
        const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
        while (keyboard.focusWindow() != alertWindow && std::chrono::steady_clock::now() < deadline) {
            if (auto line = application->readLine(std::chrono::milliseconds(100))) seen += *line + "\n";
        }
        ASSERT_EQ(keyboard.focusWindow(), alertWindow) << "the keyboard never came back to the warning:\n" << seen;
        ASSERT_TRUE(keyboard.press(XKeyboard::Key::returnKey));
        answered = lineWhere([](const std::string& line) { return line == "answered"; }).has_value();
    }
    EXPECT_TRUE(answered) << seen;
}

}  // namespace
}  // namespace alert_focus_e2e
}  // namespace tolvane::test
