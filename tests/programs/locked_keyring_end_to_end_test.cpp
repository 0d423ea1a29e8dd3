// A start on a desktop whose keyring is locked, as it is at every start on
// a machine that logs in automatically, against a real GNOME keyring (the
// shard's test keyring, locked) whose unlock prompt the desktop's prompter
// shows on the test's X server, where this test answers it as a person
// does: unlocked at the start's prompt, the kept sign-in signs the person
// in with no alert; cancelled, one alert says the keyring is locked, and
// its Try Again puts up the prompt again and signs in once it is answered.
// The same holds for a keyring locked since its daemon started (never
// unlocked in this login, as an automatic login leaves it), which cannot
// even find the sign-in until it is unlocked, and for the upload command.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/tq_networking.h"
#include "shell/main_window.h"
#include "shell/shell_text.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/end_to_end_limits.h"
#include "support/own_session_keyring.h"
#include "support/started_program.h"
#include "support/test_keyring.h"
#include "support/x_screen.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::test {
namespace locked_keyring_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";

// Inside the application's process, first start: signs in (the keyring,
// unlocked, keeps the sign-in) and says so; the test ends it.
void signInOnce() {
    if (const auto signedIn = signIn(kEmail, kPassword); !signedIn.window) return say("failed: " + signedIn.failure);
    say("signed-in");
}

// Every alert the application shows, by its name (or its text), in order.
class AlertsSeen : public QObject {
public:
    std::vector<std::string> names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                names.push_back(box->objectName().isEmpty() ? box->text().toStdString() : box->objectName().toStdString());
            }
        }
        return false;
    }
};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : "|") + name;
    return text;
}

bool signedInWithoutSheet(shell::MainWindow& window) {
    if (!TQNetworking::sessionToken().isKnown() || !TQNetworking::sessionToken().token()) return false;
    return !window.signInDialog() || !window.signInDialog()->isVisible();
}

QMessageBox* visibleLockedAlert() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = widget->findChild<QMessageBox*>("keyringLocked"); box && box->isVisible()) return box;
    }
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == "keyringLocked" && box->isVisible()) return box;
    }
    return nullptr;
}

// Inside the application's process, second start: the keyring is locked.
// Says "alert keyringLocked" and presses Try Again when that alert comes,
// and "signed-in <alerts seen>" once the kept sign-in signs the person in.
void answerTheLockedKeyring() {
    auto* seen = new AlertsSeen;
    qApp->installEventFilter(seen);
    if (!waitFor([] { return mainWindow() != nullptr; })) return say("failed: no window");
    auto& window = *mainWindow();
    // Two waits at most: the start's prompt, then Try Again's.
    for (int round = 0; round < 2; ++round) {
        QMessageBox* alert = nullptr;
        const bool settled = waitFor([&] {
            alert = visibleLockedAlert();
            return alert != nullptr || signedInWithoutSheet(window);
        });
        if (!settled) return say("failed: neither signed in nor the locked alert; alerts " + joined(seen->names));
        if (!alert) break;
        say("alert keyringLocked");
        QPushButton* tryAgain = nullptr;
        for (auto* button : alert->findChildren<QPushButton*>()) {
            if (button->text() == shell::text("secret_store_try_again")) tryAgain = button;
        }
        if (!tryAgain) return say("failed: the locked alert has no Try Again");
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        say("pressed try-again");
    }
    if (!waitFor([&] { return signedInWithoutSheet(window); })) {
        return say("failed: not signed in; alerts " + joined(seen->names));
    }
    say("signed-in " + joined(seen->names));
}

TEST(LockedKeyringProcess, DISABLED_SignsIn) { runTheApplicationWithItsKeyring(&signInOnce); }
TEST(LockedKeyringProcess, DISABLED_AnswersTheLockedKeyring) {
    runTheApplicationWithItsKeyring(&answerTheLockedKeyring);
}

// Answers the keyring's unlock prompt, shown on the test's X server, from
// the keyboard as a person does.
class KeyringPromptTest : public ApplicationUnderTest {
protected:
    // Skips without an X server or the desktop's prompter.
    bool canShowPrompts() {
        if (!display.started()) {
            skipReason = "no X server for the prompt: " + display.failure();
            return false;
        }
        if (!TestKeyring::canPrompt()) {
            skipReason = "the bus cannot start the keyring's prompter (gcr)";
            return false;
        }
        return true;
    }

    // The keyring's unlock prompt, once the server shows it; never the one
    // answered before (`answered`), which may still be on its way out.
    std::optional<XTopLevel> unlockPrompt(std::uint32_t answered = 0) {
        const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& window : screen->topLevels()) {
                if (window.viewable && window.id != answered && window.name.find("Unlock") != std::string::npos) {
                    return window;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    // Types the keyring's password into its prompt and presses Return, or
    // presses Escape (`cancel`), as a person answers it. Keys go to the
    // window under the pointer (no window manager): its margin, so the keys
    // reach the prompt's focused field, its password.
    void answerThePrompt(const std::string& password, bool cancel = false) {
        const auto prompt = unlockPrompt(lastPrompt);
        ASSERT_TRUE(prompt) << "no unlock prompt\n" << seen;
        lastPrompt = prompt->id;
        XKeyboard keyboard(display.name());
        ASSERT_TRUE(keyboard.pointAt(prompt->x + 4, prompt->y + 4));
        if (cancel) {
            ASSERT_TRUE(keyboard.press(XKeyboard::Key::escape));
            return;
        }
        ASSERT_TRUE(keyboard.type(password));
        ASSERT_TRUE(keyboard.press(XKeyboard::Key::returnKey));
    }

    std::string skipReason;
    std::uint32_t lastPrompt = 0;
    XvfbDisplay display;
    std::unique_ptr<XScreen> screen;
};

class LockedKeyringEndToEndTest : public KeyringPromptTest {
protected:
    void SetUp() override {
        if (!TestKeyring::available()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
        if (!canShowPrompts()) GTEST_SKIP() << skipReason;
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
        answerLaunchAtLoginOffer();
        screen = XScreen::connect(display.name());
        ASSERT_NE(screen, nullptr);
        ASSERT_FALSE(TestKeyring::password().empty()) << "the test keyring's password is not given";
        std::string failure;
        ASSERT_TRUE(TestKeyring::promptOn(display.name(), failure)) << failure;
    }

    void TearDown() override {
        // The shard's other tests find the keyring as the harness made it.
        std::string failure;
        if (TestKeyring::available() && TestKeyring::locked() == true) {
            EXPECT_TRUE(TestKeyring::unlock(failure)) << failure;
        }
        ApplicationUnderTest::TearDown();
    }

    // A first start signs in, the keyring keeps the sign-in, the
    // application ends as at a logout; then the keyring is locked.
    void signInThenLockTheKeyring() {
        startApplication("LockedKeyringProcess.DISABLED_SignsIn", xPlatform(display));
        ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
        const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
        while (!TestKeyring::holds({{"account", "tolvaneLogin"}}) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(TestKeyring::holds({{"account", "tolvaneLogin"}})) << "the keyring kept no sign-in\n" << seen;
        ASSERT_EQ(::kill(application->pid(), SIGTERM), 0);
        ASSERT_TRUE(lineWhere([](const std::string& line) { return line.rfind("exited", 0) == 0; }, true)) << seen;
        application->wait();
        std::string failure;
        ASSERT_TRUE(TestKeyring::lock(failure)) << failure;
        startApplication("LockedKeyringProcess.DISABLED_AnswersTheLockedKeyring", xPlatform(display));
    }
    void answerThePrompt(bool cancel = false) { KeyringPromptTest::answerThePrompt(TestKeyring::password(), cancel); }
};

TEST_F(LockedKeyringEndToEndTest, UnlockedAtTheStartsPromptTheKeptSignInSignsInWithNoAlert) {
    signInThenLockTheKeyring();
    if (HasFatalFailure()) return;
    answerThePrompt();
    if (HasFatalFailure()) return;
    const auto signedIn = lineWhere([](const std::string& line) {
        return line.rfind("signed-in", 0) == 0 || line.rfind("alert", 0) == 0;
    });
    ASSERT_TRUE(signedIn) << seen;
    EXPECT_EQ(*signedIn, "signed-in ") << seen;
}

TEST_F(LockedKeyringEndToEndTest, CancelledTheLockedAlertComesAloneAndTryAgainPromptsAndSignsIn) {
    signInThenLockTheKeyring();
    if (HasFatalFailure()) return;
    answerThePrompt(/*cancel=*/true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lineStartingWith("alert keyringLocked")) << seen;
    ASSERT_TRUE(lineStartingWith("pressed try-again")) << seen;
    answerThePrompt();
    if (HasFatalFailure()) return;
    const auto signedIn = lineStartingWith("signed-in");
    ASSERT_TRUE(signedIn) << seen;
    // One cause, one alert: the locked keyring's, and nothing else.
    EXPECT_EQ(*signedIn, "signed-in keyringLocked") << seen;
}

// A keyring locked since its daemon started, as an automatic login leaves
// the login keyring: the sign-in was kept in it by an earlier start, then
// its daemon ended (a logout) and a new one started without its password.
// It lists the sign-in among its items, yet finds it only once unlocked.
class KeyringLockedSinceLoginEndToEndTest : public KeyringPromptTest {
protected:
    void SetUp() override {
        if (!TestKeyring::available()) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
        if (!canShowPrompts()) GTEST_SKIP() << skipReason;
        ApplicationUnderTest::SetUp();
        ASSERT_TRUE(keyring.started()) << keyring.failure();
        galleryNode = addNode(addSignInAccount(kEmail, kPassword), "Summer Trip", "Album");
        answerLaunchAtLoginOffer();
        screen = XScreen::connect(display.name());
        ASSERT_NE(screen, nullptr);
        std::string failure;
        ASSERT_TRUE(keyring.promptOn(display.name(), failure)) << failure;
        ASSERT_TRUE(keyring.startUnlocked(failure)) << failure;
    }

    ChildEnvironment onThisKeyring() {
        auto environment = xPlatform(display);
        environment["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
        return environment;
    }

    // A first start signs in and the keyring keeps the sign-in; the
    // application ends, the keyring's daemon with it (a logout), and the
    // next login starts it without its password.
    void signInThenLogInAutomatically() {
        startApplication("LockedKeyringProcess.DISABLED_SignsIn", onThisKeyring());
        ASSERT_TRUE(lineStartingWith("signed-in")) << seen;
        const auto deadline = std::chrono::steady_clock::now() + kEndToEndStepLimit;
        while (!keyring.searchFinds({{"account", "tolvaneLogin"}}) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(keyring.searchFinds({{"account", "tolvaneLogin"}})) << "the keyring kept no sign-in\n" << seen;
        ASSERT_EQ(::kill(application->pid(), SIGTERM), 0);
        ASSERT_TRUE(lineWhere([](const std::string& line) { return line.rfind("exited", 0) == 0; }, true)) << seen;
        application->wait();
        std::string failure;
        ASSERT_TRUE(keyring.restartLockedSinceLogin(failure)) << failure;
        ASSERT_EQ(keyring.locked(), true);
        ASSERT_GE(keyring.collectionItems().value_or(0), 1u) << "the login keyring lost its items";
    }

    OwnSessionKeyring keyring;
    std::string galleryNode;
};

TEST_F(KeyringLockedSinceLoginEndToEndTest, UnlockedAtTheStartsPromptTheKeptSignInSignsInWithNoAlert) {
    signInThenLogInAutomatically();
    if (HasFatalFailure()) return;
    startApplication("LockedKeyringProcess.DISABLED_AnswersTheLockedKeyring", onThisKeyring());
    answerThePrompt(OwnSessionKeyring::password());
    if (HasFatalFailure()) return;
    const auto signedIn = lineWhere([](const std::string& line) {
        return line.rfind("signed-in", 0) == 0 || line.rfind("alert", 0) == 0 || line.rfind("failed", 0) == 0;
    });
    ASSERT_TRUE(signedIn) << seen;
    EXPECT_EQ(*signedIn, "signed-in ") << seen;
    EXPECT_EQ(keyring.locked(), false);
}

TEST_F(KeyringLockedSinceLoginEndToEndTest, CancelledTheLockedAlertComesAloneAndTryAgainPromptsAndSignsIn) {
    signInThenLogInAutomatically();
    if (HasFatalFailure()) return;
    startApplication("LockedKeyringProcess.DISABLED_AnswersTheLockedKeyring", onThisKeyring());
    answerThePrompt(OwnSessionKeyring::password(), /*cancel=*/true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lineStartingWith("alert keyringLocked")) << seen;
    ASSERT_TRUE(lineStartingWith("pressed try-again")) << seen;
    answerThePrompt(OwnSessionKeyring::password());
    if (HasFatalFailure()) return;
    const auto signedIn = lineStartingWith("signed-in");
    ASSERT_TRUE(signedIn) << seen;
    // One cause, one alert: the locked keyring's, and nothing else.
    EXPECT_EQ(*signedIn, "signed-in keyringLocked") << seen;
}

// The upload command meets the same keyring: it asks the keyring to unlock
// (the prompt), reads the sign-in and runs; it never says that nobody is
// signed in while the keyring is only locked.
TEST_F(KeyringLockedSinceLoginEndToEndTest, TheUploadCommandPromptsAndUsesTheKeptSignIn) {
    signInThenLogInAutomatically();
    if (HasFatalFailure()) return;
    const auto store = home.path() / "command" / "uploads.store";
    const auto output = home.path() / "command.out";
    const auto address = keyring.address();
    const auto info = infoFile.string();
    StartedProgram command({TOLVANE_UPLOAD_EXECUTABLE, "--store", store.string(), "--user", "jo", "--gallery-uri",
                            "/api/v2/node/" + galleryNode, "--gallery-node-id", galleryNode, "--assume-online"},
                           {{"DBUS_SESSION_BUS_ADDRESS", address.c_str()}, {"TOLVANE_BUNDLE_INFO", info.c_str()}},
                           output);
    ASSERT_TRUE(command.started());
    answerThePrompt(OwnSessionKeyring::password());
    if (HasFatalFailure()) return;
    EXPECT_EQ(command.waitForExit(std::chrono::duration_cast<std::chrono::seconds>(kEndToEndStepLimit)), 0)
        << readText(output);
    EXPECT_EQ(readText(output).find("nobody is signed in"), std::string::npos) << readText(output);
    EXPECT_EQ(keyring.locked(), false);
}

}  // namespace
}  // namespace locked_keyring_e2e
}  // namespace tolvane::test
