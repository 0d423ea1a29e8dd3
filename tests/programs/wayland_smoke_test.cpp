// The application on a Wayland compositor with no seat at all (Weston's
// headless back end), against the stand-in: the window and the sign-in sheet
// come up and are drawn, the sheet belongs to the window (tied to it, and
// with no frame of its own: no minimise, maximise or close that could do
// nothing), the sheet takes an e-mail address and a password; Preferences'
// "Sign out?" alert has its frame and title and is tied to Preferences; and
// Quit ends the process with 0. No keyboard means no window is ever
// activated and no input device exists; the driver types with QTest straight
// into the fields, inside the application's process.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <string>

#include <gtest/gtest.h>

#include "programs/program_start.h"
#include "shell/main_window.h"
#include "store/account/authenticated_user_manager.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/weston_compositor.h"

namespace tolvane::test {
namespace wayland_smoke {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";

// ---------------------------------------------------------------------------
// Inside the application's process

bool exposed(QWidget* widget) { return widget && widget->windowHandle() && widget->windowHandle()->isExposed(); }

QAction* quitAction(shell::MainWindow* window) {
    for (auto* action : window->menuBar()->findChildren<QAction*>()) {
        if (action->menuRole() == QAction::QuitRole) return action;
    }
    return nullptr;
}

QAction* menuAction(shell::MainWindow* window, const QString& title) {
    for (auto* action : window->menuBar()->findChildren<QAction*>()) {
        if (action->text().remove(QLatin1Char('&')) == title) return action;
    }
    return nullptr;
}

// The frame Qt draws around `widget`'s surface on Wayland (none without a
// decoration), and whether the window system ties it to `owner`.
std::string frameOf(QWidget* widget, QWidget* owner) {
    const QWindow* handle = widget->windowHandle();
    const QMargins frame = handle->frameMargins();
    return fmt::format("frame={},{},{},{} tied={}", frame.left(), frame.top(), frame.right(), frame.bottom(),
                       owner && handle->transientParent() == owner->windowHandle() ? 1 : 0);
}

QWidget* visibleTopLevel(const QString& accessibleName) {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->accessibleName() == accessibleName) return widget;
    }
    return nullptr;
}

// Opens Preferences from the menu, presses its Sign Out…, says how the
// "Sign out?" alert is framed and tied, then answers No.
void reportTheSignOutAlert(shell::MainWindow* window) {
    QAction* preferences = menuAction(window, QStringLiteral("Preferences\u2026"));
    if (!preferences) return say("failed: no Preferences in the menu bar");
    // Its menu reads what is enabled as it opens, as a person opens it.
    for (auto* menu : window->menuBar()->findChildren<QMenu*>()) Q_EMIT menu->aboutToShow();
    if (!waitFor([&] { return preferences->isEnabled(); })) return say("failed: Preferences stays disabled");
    preferences->trigger();
    QWidget* prefs = nullptr;
    if (!waitFor([&] { return (prefs = visibleTopLevel(QStringLiteral("Preferences"))) && exposed(prefs); })) {
        return say("failed: no Preferences window");
    }
    QPushButton* signOut = nullptr;
    for (auto* button : prefs->findChildren<QPushButton*>()) {
        if (button->isVisible() && button->accessibleName() == QStringLiteral("Sign Out\u2026")) signOut = button;
    }
    if (!signOut) return say("failed: no Sign Out button");
    QTest::mouseClick(signOut, Qt::LeftButton);
    QMessageBox* alert = nullptr;
    if (!waitFor([&] { return (alert = prefs->findChild<QMessageBox*>(QStringLiteral("signOutQuestion"))) && exposed(alert); })) {
        return say("failed: no Sign out? alert");
    }
    say(fmt::format("alert title={} modality={} {}", alert->windowHandle()->title().toStdString(),
                    static_cast<int>(alert->windowModality()), frameOf(alert, prefs)));
    QTest::mouseClick(qobject_cast<QPushButton*>(alert->escapeButton()), Qt::LeftButton);
    prefs->close();
}

void signInAndQuit() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return say("failed: no sign-in sheet");
    }
    // Exposed once the compositor configured both surfaces.
    if (!waitFor([&] { return exposed(window) && exposed(window->signInDialog()); })) {
        return say("failed: the compositor never showed the window and its sheet");
    }
    // Drawn now, whatever the compositor's frame pacing: the field is empty
    // and has its cursor on since the sheet's show sent it a focus-in.
    visibleField(window, "EMAIL")->repaint();
    say(fmt::format("shown platform={} sheet-modality={} email-focus={}", QGuiApplication::platformName().toStdString(),
                    static_cast<int>(window->signInDialog()->windowModality()),
                    visibleField(window, "EMAIL")->hasFocus() ? 1 : 0));
    say("sheet " + frameOf(window->signInDialog(), window));
    QLineEdit* email = visibleField(window, "EMAIL");
    QTest::keyClicks(email, kEmail);
    say("email " + email->text().toStdString());
    QTest::keyClick(email, Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) {
        return say("failed: no password screen");
    }
    QTest::keyClicks(visibleField(window, "PASSWORD"), kPassword);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    if (!waitFor([&] { return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet(); })) {
        return say("failed: not signed in");
    }
    say("signed-in");
    say(fmt::format("graphics-drivers {}", loadedGraphicsDrivers()));
    reportTheSignOutAlert(window);
    QAction* quit = quitAction(window);
    if (!quit) return say("failed: no Quit in the menu bar");
    quit->trigger();
}

TEST(WaylandProcess, DISABLED_SignsInAndQuits) { runTheApplicationWith(&signInAndQuit); }

// ---------------------------------------------------------------------------
// The test process

class WaylandSmokeTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        compositor = std::make_unique<WestonCompositor>();
        if (!compositor->started()) GTEST_SKIP() << "no Wayland compositor for the window: " << compositor->failure();
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
        // The offer to start at login was answered on an earlier run.
        answerLaunchAtLoginOffer();
    }

    std::unique_ptr<WestonCompositor> compositor;
};

TEST_F(WaylandSmokeTest, TheSignInSheetTakesAnEmailAndQuitEndsTheProcessWithZero) {
    startApplication("WaylandProcess.DISABLED_SignsInAndQuits", waylandPlatform(*compositor));
    ASSERT_TRUE(application->started());

    auto shown = lineStartingWith("shown");
    ASSERT_TRUE(shown) << "the window and its sheet never showed; the application said:\n"
                       << seen << "\nthe compositor logged:\n"
                       << compositor->log();
    EXPECT_EQ(*shown, "shown platform=wayland sheet-modality=1 email-focus=0");
    // The sheet belongs to the window: tied to it, and without a frame of
    // its own (Qt's drawn title bar would carry minimise, maximise and close).
    EXPECT_EQ(lineStartingWith("sheet").value_or(""), "sheet frame=0,0,0,0 tied=1") << seen;
    auto email = lineStartingWith("email");
    ASSERT_TRUE(email) << seen;
    EXPECT_EQ(*email, std::string("email ") + kEmail);
    ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
    // Mesa's EGL and driver are loaded as in a user's window, and stay until
    // the leak check at the process's end (a failure there ends the process
    // with an error, not 0), so that check can still tell their bytes from ours.
    auto drivers = lineStartingWith("graphics-drivers ");
    ASSERT_TRUE(drivers) << seen;
    EXPECT_NE(*drivers, "graphics-drivers 0") << "no GL driver was loaded, unlike in a user's window\n" << seen;
    // An alert is a dialog of its own, tied to the window it came from, with
    // a frame that shows its title (Qt draws it; the compositor draws none).
    auto alert = lineStartingWith("alert");
    ASSERT_TRUE(alert) << seen;
    EXPECT_TRUE(alert->starts_with("alert title=Sign Out modality=1 frame=")) << *alert;
    EXPECT_TRUE(alert->ends_with(" tied=1")) << *alert;
    EXPECT_EQ(alert->find("frame=0,0,0,0"), std::string::npos) << "the alert has no title bar: " << *alert;
    EXPECT_EQ(lineStartingWith("graphics-drivers-at-exit").value_or(""),
              "graphics-drivers-at-exit " + drivers->substr(std::string("graphics-drivers ").size()))
        << seen;
    auto exited = lineStartingWith("exited");
    ASSERT_TRUE(exited) << seen;
    EXPECT_EQ(*exited, "exited 0");
    EXPECT_EQ(application->wait(), 0) << seen;
}

}  // namespace
}  // namespace wayland_smoke
}  // namespace tolvane::test
