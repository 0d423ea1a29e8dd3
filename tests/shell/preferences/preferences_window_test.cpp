/*
 * Tests the preferences window through the widgets a person uses. The fixture builds each window
 * over a temporary defaults file, a tray setting, an autostart entry and a schedule. Its account,
 * sign-out and address-opening services are lambdas that write into the fixture's vectors. Each
 * test clicks, types or switches tabs, then checks those vectors and the shared defaults. Widgets
 * are found by accessible name or description, so a renamed control makes the lookup return null.
 * A last test checks the circular avatar crop on its own.
 */
#include "shell/preferences/preferences_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include "core/string_helpers.h"
#include "presentation/launch_at_login.h"
#include "presentation/preferences_tab_memory.h"
#include "autoupload/upload_scheduler.h"
#include "shell/preferences/avatar_image.h"
#include "shell/shell_test_application.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::shellTestApplication(); }

    // With askForReal false, the sign-out question is a lambda that records "ask" and answers
    // answerYes at once. With true, the window shows its own QMessageBox, which the keyboard test
    // needs. Every window made here shares the fixture's defaults, so a later window sees what an
    // earlier one stored.
    std::unique_ptr<PreferencesWindow> makeWindow(bool askForReal = false) {
        PreferencesServices services;
        services.groupDefaults = defaults;
        services.statusItem = &statusItem;
        services.launchAtLogin = &launch;
        services.schedule = &schedule;
        // The lambda captures this rather than a copy of account, so changing the field after the
        // window exists changes what the window's next read returns.
        services.account = [this] { return account; };
        services.logout = [this] { steps.push_back("logout"); };
        services.signedOut = [this] { steps.push_back("event"); };
        if (!askForReal) {
            services.confirmSignOut = [this](QWidget*, std::function<void(bool)> answered) {
                steps.push_back("ask");
                answered(answerYes);
            };
        }
        services.openAddress = [this](const QString& address) { opened.push_back(address); };
        return std::make_unique<PreferencesWindow>(std::move(services));
    }
    // Returns the first child of type Widget whose accessible name equals name, or nullptr when
    // none does.
    template <typename Widget>
    static Widget* named(QWidget& window, const QString& name) {
        for (Widget* widget : window.findChildren<Widget*>())
            if (widget->accessibleName() == name) return widget;
        return nullptr;
    }

    // Looked up by description because the label's accessible name is the account's name and
    // changes with it, as the screen-reader test checks.
    static QLabel* accountNameLabel(QWidget& window) {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->accessibleDescription() == "Account name") return label;
        return nullptr;
    }

    // Declared first because defaults, statusItem, launch and schedule are built from it, and
    // members initialise in declaration order.
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    StatusItemSetting statusItem{defaults};
    LaunchAtLogin launch{"/usr/bin/tolvane", dir.path() / "autostart"};
    int evaluations = 0;
    std::vector<bool> configured;
    // evaluations counts each call of the first callback; configured records every value passed to
    // the second, in order.
    SchedulePreferences schedule{defaults, [this] { ++evaluations; }, [this](bool on) { configured.push_back(on); }};
    AccountSummary account{std::nullopt, "ada", "https://ada.example.com", std::nullopt};
    bool answerYes = false;
    std::vector<std::string> steps;
    std::vector<QString> opened;
};

// A tab chosen before show() is not stored; one chosen while shown is. Leaving the block destroys
// the window, so the next makeWindow() reads index 1 back. A stored 7 names no tab, so the window
// falls back to index 0.
TEST_F(PreferencesWindowTest, OpensOnTheRememberedTabAndRemembersOnlyChoicesOnScreen) {
    {
        auto window = makeWindow();
        EXPECT_EQ(window->tabs()->currentIndex(), 0);
        window->tabs()->setCurrentIndex(1);  // hidden: the window's own selection
        EXPECT_FALSE(defaults->contains(kSelectedPreferencesTabKey));
        window->tabs()->setCurrentIndex(0);
        window->show();
        EXPECT_EQ(window->windowTitle(), "Preferences");
        window->tabs()->setCurrentIndex(1);
        EXPECT_EQ(window->windowTitle(), "Preferences") << "the window is the preferences, whichever tab is open";
    }
    EXPECT_EQ(makeWindow()->tabs()->currentIndex(), 1) << "reopened on the second tab";
    defaults->set(kSelectedPreferencesTabKey, 7);
    EXPECT_EQ(makeWindow()->tabs()->currentIndex(), 0) << "no such tab: the first";
}

TEST_F(PreferencesWindowTest, GeneralShowsTheAccountAndSignsOutOnlyAfterYes) {
    auto window = makeWindow();
    window->show();
    // The summary's name is nullopt, so the label falls back to the user name "ada".
    EXPECT_EQ(accountNameLabel(*window)->text(), "ada") << "no name: the user name";
    QTest::mouseClick(named<QPushButton>(*window, "Open Your Site"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{"https://ada.example.com"});

    auto* signOut = named<QPushButton>(*window, "Sign Out…");
    QTest::mouseClick(signOut, Qt::LeftButton);
    // answerYes is still false: the question is asked, nothing is logged out, and the window stays
    // open.
    EXPECT_EQ(steps, std::vector<std::string>{"ask"}) << "No changes nothing";
    EXPECT_TRUE(window->isVisible());
    answerYes = true;
    QTest::mouseClick(signOut, Qt::LeftButton);
    // steps keeps the first "ask". The second click adds "ask", then "logout" before "event".
    EXPECT_EQ(steps, (std::vector<std::string>{"ask", "ask", "logout", "event"}));
    EXPECT_FALSE(window->isVisible()) << "signing out closes the window";

    // refreshAccount() rereads the changed field; a plain http address disables the button.
    account.webUri = "http://ada.example.com";
    window->refreshAccount();
    EXPECT_FALSE(named<QPushButton>(*window, "Open Your Site")->isEnabled()) << "only https opens";
}

// A window made while nobody could be read (the keyring silent at start)
// shows the account once it has been read, at its next opening: the name,
// the site to open.
TEST_F(PreferencesWindowTest, EachOpeningReadsTheAccountAfresh) {
    // A default-built summary has no name and no site, like an account that could not be read.
    account = {};
    auto window = makeWindow();
    window->show();
    EXPECT_TRUE(accountNameLabel(*window)->text().isEmpty());
    EXPECT_FALSE(named<QPushButton>(*window, "Open Your Site")->isEnabled());
    window->hide();

    account = {"Ada", "ada", "https://ada.example.com", std::nullopt};  // read after Try Again
    window->show();
    EXPECT_EQ(accountNameLabel(*window)->text(), "Ada");
    EXPECT_TRUE(named<QPushButton>(*window, "Open Your Site")->isEnabled());
}

// What a screen reader is told: a window (not a filler), and the account's
// name as the name of its label, not a fixed word over an empty text.
TEST_F(PreferencesWindowTest, AScreenReaderMeetsAWindowAndHearsTheAccountsName) {
    auto window = makeWindow();
    window->show();
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), "Preferences");

    QLabel* name = accountNameLabel(*window);
    ASSERT_NE(name, nullptr);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name), "ada");
    EXPECT_EQ(label->text(QAccessible::Description), "Account name");
    account.name = "Ada Lovelace";
    window->refreshAccount();
    EXPECT_EQ(label->text(QAccessible::Name), "Ada Lovelace");
}

// Generous: a loaded machine, a sanitizer; a pass takes well under a second.
constexpr int kUnderLoad = 20000;

// The question is a sheet that has the keyboard while it shows, on its
// safe answer; the preferences have it back once it is answered.
TEST_F(PreferencesWindowTest, TheSignOutQuestionTakesTheKeyboardAndGivesItBack) {
    // true keeps the window's own QMessageBox, so focus and activation are real.
    auto window = makeWindow(true);
    window->show();
    window->activateWindow();
    // kUnderLoad is in milliseconds; activation can lag on a loaded machine.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kUnderLoad));
    auto* signOut = named<QPushButton>(*window, "Sign Out…");
    signOut->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return signOut->hasFocus(); }, kUnderLoad));

    // Space activates the focused button. The box is found by its object name, and null is
    // returned if it never appeared so the caller's ASSERT stops the test.
    auto openQuestion = [&]() -> QMessageBox* {
        QTest::keyClick(signOut, Qt::Key_Space);
        QMessageBox* box = window->findChild<QMessageBox*>("signOutQuestion");
        if (!box) return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, kUnderLoad))
            << "the question opened without the keyboard";
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), box->defaultButton()) << "the keyboard is on the default answer";
        return box;
    };
    QMessageBox* box = openQuestion();
    ASSERT_NE(box, nullptr);
    // The default button is the No answer, so Return alone cannot sign the person out.
    EXPECT_EQ(box->defaultButton()->text(), QString::fromStdString(localized("alert_no")));
    // What signing out costs is said before it is done: the watched folders go too.
    EXPECT_TRUE(box->informativeText().contains("folders")) << box->informativeText().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Waits until no child named signOutQuestion remains, that is, until the answered box is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<QMessageBox*>("signOutQuestion") == nullptr; }, kUnderLoad));
    EXPECT_TRUE(steps.empty()) << "Return answers No";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, kUnderLoad))
        << "the preferences never had the keyboard again";
    EXPECT_EQ(QApplication::focusWidget(), signOut);

    box = openQuestion();
    ASSERT_NE(box, nullptr);
    // Yes is matched by its localized text; qobject_cast leaves yes null if that button is not a
    // QPushButton.
    QPushButton* yes = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QString::fromStdString(localized("alert_yes"))) yes = qobject_cast<QPushButton*>(button);
    ASSERT_NE(yes, nullptr);
    QTest::mouseClick(yes, Qt::LeftButton);
    // With the real box nothing records "ask", so two steps mean logout and signedOut have both
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() == 2; }, kUnderLoad));
    EXPECT_EQ(steps, (std::vector<std::string>{"logout", "event"}));
    EXPECT_FALSE(window->isVisible()) << "signing out closes the window";
}

TEST_F(PreferencesWindowTest, SwitchesDriveTheTrayItemAndTheAutostartEntry) {
    auto window = makeWindow();
    window->show();
    auto* tray = named<QCheckBox>(*window, "Show Tolvane in the system tray");
    // The tray item starts shown, so one Space press turns it off.
    ASSERT_TRUE(tray->isChecked());
    tray->setFocus();
    QTest::keyClick(tray, Qt::Key_Space);  // keyboard access
    EXPECT_FALSE(statusItem.isEnabled());
    // handleLogout() must not undo the person's choice: the box stays unchecked.
    statusItem.handleLogout();
    EXPECT_FALSE(tray->isChecked()) << "sign-out keeps the user's choice";

    auto* login = named<QCheckBox>(*window, "Start Tolvane when you log in");
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(launch.isEnabled());
    // Turning the switch on writes the entry file under the fixture's autostart folder.
    EXPECT_TRUE(std::filesystem::exists(launch.entryFile()));
}

TEST_F(PreferencesWindowTest, ScheduleControlsWriteTheSchedulersKeysAndReevaluate) {
    auto window = makeWindow();
    window->show();
    window->tabs()->setCurrentIndex(1);
    const int before = evaluations;
    // QLocale().dayName(2) is Tuesday; it matches UploadSchedulerKey::days[2]. The box reads false
    // after one click, so the day started on.
    QTest::mouseClick(named<QCheckBox>(*window, QLocale().dayName(2)), Qt::LeftButton);  // Tuesday
    EXPECT_FALSE(defaults->boolValue(UploadSchedulerKey::days[2]));
    EXPECT_EQ(evaluations, before + 1);
    EXPECT_TRUE(configured.empty()) << "a weekday sends no event";

    QTest::mouseClick(named<QCheckBox>(*window, "Upload automatically only between these times"), Qt::LeftButton);
    EXPECT_EQ(configured, std::vector<bool>{true});

    named<QTimeEdit>(*window, "From")->setTime(QTime(7, 45));
    // The start time is stored as seconds since midnight: 7 × 3600 + 45 × 60 = 27900.
    EXPECT_EQ(defaults->doubleValue(UploadSchedulerKey::autoUploadStartTime), 7 * 3600 + 45 * 60);
    const int beforeClose = evaluations;
    window->close();
    // close() triggers exactly one more evaluation.
    EXPECT_EQ(evaluations, beforeClose + 1) << "closing decides the pause once more";
}

TEST(AvatarImageTest, CropsTheCentreToTheViewAndClipsACircle) {
    test::shellTestApplication();
    // 400 x 200: red left quarter, green middle 200, blue right quarter.
    QImage source(400, 200, QImage::Format_ARGB32);
    // The centre square of the 400 × 200 image is x 100 to 299, all green, so a centre crop holds
    // no red or blue.
    source.fill(Qt::red);
    for (int y = 0; y < 200; ++y)
        for (int x = 100; x < 400; ++x) source.setPixelColor(x, y, x < 300 ? Qt::green : Qt::blue);
    const QImage avatar = circularAvatar(QPixmap::fromImage(source), QSize(64, 64)).toImage();
    ASSERT_EQ(avatar.size(), QSize(64, 64));
    EXPECT_EQ(avatar.pixelColor(32, 32), QColor(Qt::green));
    EXPECT_EQ(avatar.pixelColor(2, 32).green(), 255) << "the left edge is the centre's, no red";
    EXPECT_EQ(avatar.pixelColor(61, 32).green(), 255) << "the right edge is the centre's, no blue";
    // Corner (1,1) lies outside the 64-pixel circle, so it is transparent.
    EXPECT_EQ(avatar.pixelColor(1, 1).alpha(), 0) << "outside the circle";
}

}  // namespace
}  // namespace tolvane
