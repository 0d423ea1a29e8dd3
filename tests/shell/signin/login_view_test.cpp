// The sign-in sheet driven through its widgets (QTest, offscreen) against the
// stand-in: the whole sign-in with a one-time code, a refused password, the
// set-password screen with its poller on a manual clock, the keys, and that
// every control can be reached and named.
#include "shell/signin/login_view.h"

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "qt_test_application.h"
#include "shell/signin/close_button.h"
#include "shell/signin/login_entry_screen.h"
#include "shell/signin/login_footer_view.h"
#include "shell/signin/login_header_view.h"
#include "shell/signin/login_loading_view.h"
#include "shell/signin/password_reset_view.h"
#include "shell/signin/signin_palette.h"
#include "signin/login_alert.h"
#include "signin/password_check_poller.h"
#include "signin/password_reset_model.h"
#include "signin/signin_standin_test.h"

namespace tolvane::test {
namespace {

using shell::LoginView;

class LoginViewTest : public SigninSheetStandinTest {
protected:
    void SetUp() override {
        // The Qt application must exist before the base fixture sets up and before any widget is
        // made.
        qtTestApplication();
        SigninSheetStandinTest::SetUp();
        area->addAccount({.email = "pw@example.com", .password = "secret"});
        area->addAccount({.email = "otp@example.com", .password = "secret", .oneTimeCode = "123456"});
        area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
        open(false, true);
    }
    void TearDown() override {
        view.reset();
        SigninSheetStandinTest::TearDown();
    }

    void open(bool showClose, bool showSignup) {
        // Replaces any previous sheet. Every completion the new sheet reports is appended to
        // `completed`.
        view = std::make_unique<LoginView>(showClose, showSignup);
        view->resize(600, 450);
        view->onLoginCompleted = [this](const LoginAuthenticationInfo& info, const OAuthCredential& credential,
                                        const std::vector<TQLoginWarning>& warnings) {
            completed.push_back({info, credential, warnings});
        };
        view->show();
        // Being an ASSERT in a void helper, a failure here returns only from open. The calling
        // test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // The widget of `T` that shows now and whose accessible name is `name`.
    template <typename T>
    T* shown(const QString& name) {
        for (T* widget : view->findChildren<T*>()) {
            if (widget->isVisible() && widget->accessibleName() == name) return widget;
        }
        // Reports a non-fatal failure and returns nullptr, so a missing control is named in the
        // test output.
        ADD_FAILURE() << "no visible control named " << name.toStdString();
        return nullptr;
    }
    QLineEdit* field(const char* label) { return shown<QLineEdit>(label); }
    QPushButton* button(const char* title) { return shown<QPushButton>(title); }
    LoginScreen screen() { return view->model().viewState().screen; }
    // The sentence over the shown screen's field, or nothing.
    QString shownExplanation() {
        // The explanation is found by its object name, not its accessible name.
        for (QLabel* label : view->findChildren<QLabel*>(QStringLiteral("entryExplanation"))) {
            if (label->isVisible()) return label->text();
        }
        return {};
    }

    // Types into the focused field as a user would.
    void type(const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Keys go to whatever has focus, so every use relies on the sheet having put focus on the
        // right field.
        QTest::keyClicks(focus, text);
    }
    // Runs the main queue (where the service's answers land) until the sheet
    // is off its loading screen or the host was called.
    void waitForAnswer() {
        const std::size_t before = completed.size();
        // Comparing against the earlier count also ends the wait on completion, when the sheet
        // stays on its loading screen ("Logging in…").
        ASSERT_TRUE(mainQueue().runUntil([&] { return screen() != LoginScreen::loading || completed.size() > before; }));
    }
    // The loading screen's message while it shows, else nothing.
    QString loadingText() {
        auto* loading = view->findChild<shell::LoginLoadingView*>();
        return loading && loading->isVisible() ? loading->messageLabel()->text() : QString();
    }
    QMessageBox* alertBox() {
        for (QMessageBox* box : view->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    }
    void dismissAlert() {
        QMessageBox* box = alertBox();
        ASSERT_NE(box, nullptr);
        // Clicks the box's first button, then processes events so the box can close before the
        // next check.
        QTest::mouseClick(box->buttons().at(0), Qt::LeftButton);
        QApplication::processEvents();
    }

    struct Completion {
        LoginAuthenticationInfo info;
        OAuthCredential credential;
        std::vector<TQLoginWarning> warnings;
    };
    std::unique_ptr<LoginView> view;
    std::vector<Completion> completed;
};

TEST_F(LoginViewTest, SignsInWithEmailPasswordAndOneTimeCode) {
    // A new sheet: the e-mail field has the focus, no back button, no cross.
    EXPECT_EQ(QApplication::focusWidget(), field("EMAIL"));
    // Next stays disabled while the e-mail field is empty.
    EXPECT_FALSE(button("Next")->isEnabled());
    type("otp@example.com");
    EXPECT_TRUE(button("Next")->isEnabled());
    QTest::mouseClick(button("Next"), Qt::LeftButton);
    // The loading message is checked straight after the click, before the main queue has run the
    // answer.
    EXPECT_EQ(loadingText(), QString::fromUtf8("Checking email\u2026"));
    waitForAnswer();

    ASSERT_EQ(screen(), LoginScreen::enterPassword);
    EXPECT_EQ(QApplication::focusWidget(), field("PASSWORD"));
    EXPECT_EQ(field("PASSWORD")->echoMode(), QLineEdit::Password);
    // The password screen has no explanation sentence, unlike the code screen.
    EXPECT_EQ(shownExplanation(), QString()) << "the password's label says what to type";
    type("secret");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    waitForAnswer();

    ASSERT_EQ(screen(), LoginScreen::enterOTP);
    EXPECT_EQ(alertBox(), nullptr);  // a code wanted is no error
    EXPECT_EQ(QApplication::focusWidget(), field("MULTI-FACTOR AUTHENTICATION"));
    // The code screen says, in a sentence over its field, what to type; so
    // does the field to a screen reader.
    const QString codeSentence = QStringLiteral("Type the one-time code from your authenticator app, then choose Verify.");
    EXPECT_EQ(shownExplanation(), codeSentence);
    EXPECT_EQ(field("MULTI-FACTOR AUTHENTICATION")->accessibleDescription(), codeSentence);
    type("123456");
    QTest::mouseClick(button("Verify"), Qt::LeftButton);
    waitForAnswer();

    ASSERT_EQ(completed.size(), 1u);
    // The reported info carries the e-mail, the password and the code exactly as typed.
    EXPECT_EQ(completed[0].info, (LoginAuthenticationInfo{"otp@example.com", "secret", "123456"}));
    EXPECT_EQ(area->accessTokensIssued(), std::vector<std::string>{completed[0].credential.key});
    EXPECT_FALSE(completed[0].credential.secret.empty());
    EXPECT_TRUE(completed[0].warnings.empty());
    // The sheet keeps saying it is logging in until the host closes it.
    EXPECT_EQ(loadingText(), QString::fromUtf8("Logging in\u2026"));
}

TEST_F(LoginViewTest, AHostMayDeleteTheSheetInsideItsCallbacks) {
    std::optional<LoginAuthenticationInfo> received;
    view->onLoginCompleted = [&](const LoginAuthenticationInfo& info, const OAuthCredential&,
                                 const std::vector<TQLoginWarning>&) {
        view.reset();
        // This runs after the reset, so `info` must outlive the sheet.
        received = info;  // still readable: the sheet hands out a copy
    };
    type("pw@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    type("secret");
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    ASSERT_TRUE(mainQueue().runUntil([&] { return received.has_value(); }));
    EXPECT_EQ(received->password, "secret");
    // Runs anything the deleted sheet had left on the queue, so that work runs now, inside the
    // test.
    mainQueue().runPending();

    open(true, true);
    view->onCancel = [&] { view.reset(); };
    // The click both cancels and deletes. `view` must be null as soon as the click returns.
    QTest::mouseClick(shown<shell::CloseButton>("Close"), Qt::LeftButton);
    EXPECT_EQ(view, nullptr);
    // Delivers any events still pending for the deleted sheet.
    QApplication::processEvents();
}

TEST_F(LoginViewTest, ARefusedPasswordStaysTypedUnderTheAlert) {
    type("pw@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    type("wrong");
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    waitForAnswer();

    ASSERT_EQ(screen(), LoginScreen::enterPassword);
    QMessageBox* box = alertBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Login Error");
    EXPECT_EQ(box->text(), "Please check your email address and password and try again.");
    // The button's title is the application's text under "Okay".
    EXPECT_EQ(box->buttons().at(0)->text().toStdString(), loginAlertButtonTitle());
    dismissAlert();
    EXPECT_EQ(alertBox(), nullptr);
    // Dismissing the box also clears the model's alert, not just the widget.
    EXPECT_FALSE(view->model().alert().has_value());
    EXPECT_EQ(field("PASSWORD")->text(), "wrong");
    // The kept password can be sent again straight away.
    EXPECT_TRUE(button("Login")->isEnabled());
}

TEST_F(LoginViewTest, TextSetWithoutKeysEnablesNextAndLogin) {
    // Assistive input and password managers set a field's content through
    // its accessible interface: no key is pressed, nothing is "edited".
    struct Step {
        const char* field;
        const char* button;
        const char* text;
    };
    // The e-mail step, then the password step, on the password-only account, so the second answer
    // completes the sign-in.
    for (const Step& step : {Step{"EMAIL", "Next", "pw@example.com"}, Step{"PASSWORD", "Login", "secret"}}) {
        SCOPED_TRACE(step.field);
        ASSERT_FALSE(button(step.button)->isEnabled());
        auto* editable = QAccessible::queryAccessibleInterface(field(step.field))->editableTextInterface();
        ASSERT_NE(editable, nullptr);
        // replaceText(0, 0, …) inserts at the start of the empty field without any key event, and
        // the button must enable on that alone.
        editable->replaceText(0, 0, QString::fromUtf8(step.text));
        ASSERT_TRUE(button(step.button)->isEnabled());
        QTest::mouseClick(button(step.button), Qt::LeftButton);
        waitForAnswer();
    }
    ASSERT_EQ(completed.size(), 1u);
    // No code was asked for, so the reported code is empty.
    EXPECT_EQ(completed[0].info, (LoginAuthenticationInfo{"pw@example.com", "secret", ""}));
}

TEST_F(LoginViewTest, ReturnInAnEmptyFieldSubmitsNothing) {
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    EXPECT_EQ(screen(), LoginScreen::enterEmail);
    // Return in the empty field sends no request at all, not just no change of screen.
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 0u);

    type("pw@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    ASSERT_EQ(screen(), LoginScreen::enterPassword);
    // Login is disabled because the password field is empty. The Return below must send nothing
    // either.
    EXPECT_FALSE(button("Login")->isEnabled());
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    EXPECT_EQ(screen(), LoginScreen::enterPassword);
    EXPECT_EQ(requestsTo(kPasswordStepPath), 0u);
}

TEST_F(LoginViewTest, BackFromTheCodeScreenDropsTheCodeFromTheNextAttempt) {
    type("otp@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    type("secret");
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    waitForAnswer();
    ASSERT_EQ(screen(), LoginScreen::enterOTP);
    // A half-typed code that must not survive going back.
    type("12");

    QTest::mouseClick(shown<QToolButton>("Back"), Qt::LeftButton);
    ASSERT_EQ(screen(), LoginScreen::enterPassword);
    // The password is still in the field, so the Return below resends it without retyping.
    EXPECT_EQ(QApplication::focusWidget(), field("PASSWORD"));
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    waitForAnswer();

    // Asked for a code again, without having been sent the stale one.
    EXPECT_EQ(screen(), LoginScreen::enterOTP);
    EXPECT_EQ(field("MULTI-FACTOR AUTHENTICATION")->text(), "");
    const auto steps = standin.server().requests(kPasswordStepPath);
    ASSERT_EQ(steps.size(), 2u);
    // Of the two password-step requests, the second (after Back) carries no OTPCode field.
    EXPECT_EQ(steps[1].body.find("OTPCode"), std::string::npos) << steps[1].body;
}

TEST_F(LoginViewTest, TheSetPasswordScreenPollsUntilTheTimeoutAndAgainOnCheckPassword) {
    type("google@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    ASSERT_EQ(screen(), LoginScreen::passwordEmailSent);
    auto* reset = view->findChild<shell::PasswordResetView*>();
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->title()->text(), "We've sent you a link to set your password");
    EXPECT_TRUE(reset->message()->text().contains("(google@example.com)"));
    EXPECT_FALSE(reset->button()->isVisible());
    EXPECT_EQ(view->findChild<shell::LoginHeaderView*>()->backTitle()->text(), "google@example.com");

    // Questions at the poller's intervals, none after it gave up at 1800 s.
    PasswordCheckPoller& poller = view->model().passwordReset()->poller();
    // Each pass records the elapsed time once the poller has an alarm pending, which matches one
    // request, then moves the clock on by the poller's current delay. The loop ends when polling
    // stops.
    const MonoTime start = clock.monotonicNow();
    std::vector<double> askedAt;
    while (true) {
        ASSERT_TRUE(mainQueue().runUntil([&] { return clock.pendingAlarms() > 0 || !poller.isPolling(); }));
        if (!poller.isPolling()) break;
        askedAt.push_back(std::chrono::duration<double>(clock.monotonicNow() - start).count());
        clock.advanceSeconds(poller.currentDelay());
        mainQueue().runPending();
    }
    // 56 requests: the first four are 5 s apart, and by the thirteenth the gap has grown to 10 s.
    // The last request is at 1760 s, and its delay takes the clock to 1820 s, past the 1800 s
    // limit, so polling stops there.
    ASSERT_EQ(askedAt.size(), 56u);
    EXPECT_EQ((std::vector<double>(askedAt.begin(), askedAt.begin() + 4)), (std::vector<double>{0, 5, 10, 15}));
    EXPECT_EQ(askedAt[13] - askedAt[12], 10);
    EXPECT_EQ(askedAt.back(), 1760);
    EXPECT_EQ(std::chrono::duration<double>(clock.monotonicNow() - start).count(), 1820);
    // One login-options request comes from the e-mail step, and each of the 56 passes makes one
    // more.
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 1u + 56u);  // the e-mail check, then the poller's

    ASSERT_TRUE(reset->button()->isVisible());
    EXPECT_EQ(reset->button()->text(), "Check Password");
    QTest::mouseClick(reset->button(), Qt::LeftButton);
    // The button hides while polling has restarted.
    EXPECT_FALSE(reset->button()->isVisible());
    EXPECT_TRUE(poller.isPolling());
    ASSERT_TRUE(mainQueue().runUntil([&] { return clock.pendingAlarms() > 0; }));
    // The restarted poll asks once at once, before any time passes.
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 1u + 56u + 1u);  // asked again at once

    // The password is set: the screen says so and "Log In" leads on.
    area->addAccount({.email = "google@example.com", .password = "new"});
    // With the password now on the account, moving the clock 5 s lets the next poll see it.
    clock.advanceSeconds(5);
    ASSERT_TRUE(mainQueue().runUntil([&] { return poller.hasPassword(); }));
    EXPECT_EQ(reset->title()->text(), "Your password has been set!");
    EXPECT_EQ(reset->message()->text(), "You can now use this password to log in to any Tolvane app!");
    ASSERT_TRUE(reset->button()->isVisible());
    EXPECT_EQ(reset->button()->text(), "Log In");
    QTest::mouseClick(reset->button(), Qt::LeftButton);

    ASSERT_EQ(screen(), LoginScreen::enterPassword);
    // "Log In" goes to the password screen with the e-mail kept, and focus is in the password
    // field.
    EXPECT_EQ(view->model().loginInfo().email, "google@example.com");
    EXPECT_EQ(QApplication::focusWidget(), field("PASSWORD"));
}

TEST_F(LoginViewTest, EscapeIsTheCloseButtonOnlyWhileOneShows) {
    int cancelled = 0;
    view->onCancel = [&] { ++cancelled; };
    // Without a close button, Escape neither cancels nor hides the sheet.
    QTest::keyClick(field("EMAIL"), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 0);
    EXPECT_TRUE(view->isVisible());

    // This time the close button shows and the signup is hidden.
    open(true, false);
    view->onCancel = [&] { ++cancelled; };
    QTest::keyClick(field("EMAIL"), Qt::Key_Escape);
    // With the close button shown, Escape cancels just as clicking it does.
    EXPECT_EQ(cancelled, 1);
    QTest::mouseClick(shown<shell::CloseButton>("Close"), Qt::LeftButton);
    EXPECT_EQ(cancelled, 2);
}

TEST_F(LoginViewTest, ADialogAroundTheSheetNeitherClosesNorSubmitsOnItsOwn) {
    // As a host presents it: no close button, inside a dialog whose Escape
    // would reject and whose Return would press a default button.
    view.reset();
    QDialog dialog;
    // The dialog owns the sheet as its parent, so the sheet goes away with the dialog.
    auto* sheet = new LoginView(false, true, &dialog);
    (new QVBoxLayout(&dialog))->addWidget(sheet);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* email = nullptr;
    // Takes the last visible line edit, which on the first screen is the e-mail field.
    for (QLineEdit* edit : sheet->findChildren<QLineEdit*>()) {
        if (edit->isVisible()) email = edit;
    }
    ASSERT_NE(email, nullptr);

    QTest::keyClick(email, Qt::Key_Escape);
    QTest::keyClick(email, Qt::Key_Return);
    QTest::keyClick(email, Qt::Key_Enter);

    EXPECT_TRUE(dialog.isVisible());
    // The dialog is still open and its result is unchanged, so neither Escape nor Return/Enter
    // reached it.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(sheet->model().viewState().screen, LoginScreen::enterEmail);
    // No request was sent, and the sheet stays on the e-mail screen.
    EXPECT_EQ(requestsTo(kLoginOptionsPath), 0u);
}

TEST_F(LoginViewTest, TheHeaderAndFooterFollowTheConstructorsFlags) {
    auto* header = view->findChild<shell::LoginHeaderView*>();
    auto* footer = view->findChild<shell::LoginFooterView*>();
    EXPECT_FALSE(header->backButton()->isVisible());
    EXPECT_FALSE(header->closeButton()->isVisible());
    EXPECT_TRUE(footer->startTrialButton()->isVisible());
    // On screen, the tagline breaks at U+2028.
    EXPECT_EQ(footer->tagline()->text(),
              QString::fromUtf8("Take your photos further and \u2028Vividize\u00ae the way your photos look."));

    open(true, false);
    header = view->findChild<shell::LoginHeaderView*>();
    footer = view->findChild<shell::LoginFooterView*>();
    EXPECT_TRUE(header->closeButton()->isVisible());
    EXPECT_FALSE(footer->startTrialButton()->isVisible());
    // Forgot Password still shows when the trial button is hidden.
    EXPECT_TRUE(footer->forgotPasswordButton()->isVisible());

    int forgot = 0;
    view->onForgotPassword = [&] { ++forgot; };
    QTest::mouseClick(footer->forgotPasswordButton(), Qt::LeftButton);
    EXPECT_EQ(forgot, 1);
}

// What assistive technology reads holds no line separator, which breaks the
// tagline on screen and which a screen reader may spell out; on every screen.
TEST_F(LoginViewTest, NoAccessibleNameHoldsALineSeparator) {
    // Reopened with the close button, so it is checked as well.
    open(true, true);
    const auto checkScreen = [&](const char* which) {
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            if (!accessible) continue;
            for (const auto role : {QAccessible::Name, QAccessible::Description}) {
                const QString said = accessible->text(role);
                EXPECT_FALSE(said.contains(QChar::LineSeparator) || said.contains(QChar::ParagraphSeparator))
                    << which << ": " << widget->metaObject()->className() << " \"" << said.toStdString() << "\"";
            }
        }
    };
    auto* footer = view->findChild<shell::LoginFooterView*>();
    // The accessible name is the tagline with the separator removed and the single space before it
    // kept.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(footer->tagline())->text(QAccessible::Name),
              QString::fromUtf8("Take your photos further and Vividize\u00ae the way your photos look."));
    // Checks the three screens one after another, signing in with the code account to reach each.
    checkScreen("e-mail");
    QTest::keyClicks(field("EMAIL"), "otp@example.com");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    checkScreen("password");
    QTest::keyClicks(field("PASSWORD"), "secret");
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    waitForAnswer();
    checkScreen("one-time code");
}

TEST_F(LoginViewTest, TheFooterLinksFollowTheAppearance) {
    auto* footer = view->findChild<shell::LoginFooterView*>();
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    // The light palette's Highlight is set so that the link colour can be traced back to it.
    light.setColor(QPalette::Highlight, QColor(0x0a, 0x64, 0xc8));

    QApplication::setPalette(dark);
    const QColor inDark = footer->currentLinkColor();
    QApplication::setPalette(light);
    const QColor inLight = footer->currentLinkColor();
    // The original palette is put back before the checks, so a failing check does not leave
    // another test in the dark palette.
    QApplication::setPalette(original);

    EXPECT_EQ(inDark, shell::signinColor(shell::SigninColor::primaryGreen, true));
    // In dark, the link takes the sign-in green for dark appearance. In light, it takes the
    // palette's Highlight.
    EXPECT_EQ(inLight, QColor(0x0a, 0x64, 0xc8));
}

TEST_F(LoginViewTest, EveryControlIsNamedAndReachedByTab) {
    open(true, true);
    const auto checkScreen = [&](const char* which) {
        std::set<QWidget*> focusable;
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            // Only visible, enabled, focusable buttons and line edits count as controls, and each
            // of them must have an accessible name.
            if (!widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus) continue;
            if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget)) continue;
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << which << ": " << widget->metaObject()->className();
            focusable.insert(widget);
        }
        // Tab visits every control before it comes round again.
        std::set<QWidget*> reached;
        // Tab is pressed at most twice as many times as there are controls, stopping once all are
        // reached. The focus widget at the start counts too, and anything outside the set makes
        // the comparison fail.
        for (std::size_t i = 0; i < focusable.size() * 2 && reached.size() < focusable.size(); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(reached, focusable) << which;
    };
    checkScreen("e-mail");
    QTest::keyClicks(field("EMAIL"), "otp@example.com");
    // Focus is put back on the field so that each screen's walk starts from its field.
    field("EMAIL")->setFocus();
    checkScreen("e-mail, filled in");
    QTest::keyClick(field("EMAIL"), Qt::Key_Return);
    waitForAnswer();
    QTest::keyClicks(field("PASSWORD"), "secret");
    field("PASSWORD")->setFocus();
    checkScreen("password");
    QTest::keyClick(field("PASSWORD"), Qt::Key_Return);
    waitForAnswer();
    field("MULTI-FACTOR AUTHENTICATION")->setFocus();
    checkScreen("one-time code");
}

}  // namespace
}  // namespace tolvane::test
