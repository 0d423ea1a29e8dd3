// The main window's life around the happy path: closing it keeps the
// application running and says so once when there is no tray to come back
// through; its frame is saved on every way out; the sign-in sheet cannot be
// taken away from a signed-out window; start-up's alerts lie on top of the
// sheet.
#include "main_window_fixture.h"

#include <QAbstractButton>
#include <QSplitter>
#include <QWindow>

#include "core/string_helpers.h"
#include "platform/base64.h"

namespace tolvane::test {
namespace {

QByteArray storedBytes(const char* key) {
    auto text = UserDefaults::standard()->string(key);
    if (!text) return {};
    auto bytes = base64Decode(*text);
    if (!bytes) return {};
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

class MainWindowLifecycleTest : public MainWindowTest {
protected:
    void clickOnly(QMessageBox* box) {
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->buttons().size(), 1);
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
        pump();
    }
};

TEST_F(MainWindowLifecycleTest, ClosingHidesTheWindowAndWithoutATrayTheFirstCloseSaysSoOnce) {
    struct Case {
        bool trayShown;
        bool toldBefore;
        bool noteExpected;
    };
    for (const Case& each : {Case{false, false, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "tray " << each.trayShown << " told " << each.toldBefore);
        services.groupDefaults->set(shell::MainWindow::kHasExplainedClosingKey, each.toldBefore);
        openWindow();
        window->setTrayShown([&] { return each.trayShown; });
        window->close();
        pump();
        auto* note = window->closingNote();
        if (!each.noteExpected) {
            EXPECT_EQ(note, nullptr);
            EXPECT_FALSE(window->isVisible()) << "hidden at once";
        } else {
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->isVisible());
            EXPECT_EQ(note->text().toStdString(), localized("closing_keeps_uploading_title"));
            EXPECT_NE(note->informativeText().indexOf("Ctrl+Q"), -1) << "says how to quit";
            EXPECT_TRUE(window->isVisible()) << "until the note is read";
            clickOnly(note);
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(services.groupDefaults->boolValue(shell::MainWindow::kHasExplainedClosingKey)) << "remembered";

            // The second close says nothing.
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            window->close();
            pump();
            EXPECT_EQ(window->closingNote(), nullptr);
            EXPECT_FALSE(window->isVisible());
        }
        EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose)) << "the window is kept to come back";
        window.reset();
    }
}

// Quit and the tray's Quit end the event loop without closing the window:
// the frame is saved on the application's way out.
TEST_F(MainWindowLifecycleTest, TheFrameAndSplitterAreSavedWhenTheApplicationQuitsWithTheWindowOpen) {
    openWindow();
    // Within the test's screen (800 x 600), which the window is fitted to.
    window->resize(711, 477);
    window->splitter()->setSizes({260, 451});
    pump();
    const auto sizes = window->splitter()->sizes();
    const QByteArray before = storedBytes(shell::MainWindow::frameKey);
    // What QCoreApplication::exec emits as it returns after quit().
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_NE(storedBytes(shell::MainWindow::frameKey), before);
    window.reset();
    openWindow();
    EXPECT_EQ(window->size(), QSize(711, 477));
    EXPECT_EQ(window->splitter()->sizes(), sizes);
}

// Whatever takes the sheet away from a signed-out window (Escape, the
// window manager's close, a done() from elsewhere, a plain hide), the
// window offers sign-in again.
TEST_F(MainWindowLifecycleTest, TheSignInSheetCannotBeTakenAwayFromASignedOutWindow) {
    const std::vector<std::pair<const char*, std::function<void(QDialog&)>>> ways{
        {"Escape", [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"close", [](QDialog& sheet) { sheet.close(); }},
        {"reject", [](QDialog& sheet) { sheet.reject(); }},
        {"done", [](QDialog& sheet) { sheet.done(QDialog::Rejected); }},
        {"hide", [](QDialog& sheet) { sheet.hide(); }},
    };
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() && window->signInDialog()->isVisible(); }));
    // Its frame offers no button, none of which could do anything to it (a
    // window manager draws them all on any titled dialog, so it asks for
    // no title bar); the sheet's own header shows no close cross either.
    const Qt::WindowFlags frame = window->signInDialog()->windowHandle()
                                      ? window->signInDialog()->windowHandle()->flags()
                                      : window->signInDialog()->windowFlags();
    EXPECT_TRUE(frame.testFlag(Qt::CustomizeWindowHint)) << "the sheet leaves its frame to the window manager";
    for (const auto hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                            Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint}) {
        EXPECT_FALSE(frame.testFlag(hint)) << "the sheet's frame asks for " << static_cast<int>(hint);
    }
    for (auto* button : window->signInDialog()->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(button->isVisible() && button->accessibleName().contains("Close", Qt::CaseInsensitive))
            << "the sheet shows a close cross";
    }
    for (const auto& [name, takeAway] : ways) {
        SCOPED_TRACE(name);
        takeAway(*window->signInDialog());
        pump();
        ASSERT_NE(window->signInDialog(), nullptr);
        EXPECT_TRUE(window->signInDialog()->isVisible());
        EXPECT_EQ(window->signInDialog()->windowModality(), Qt::WindowModal);
    }

    // And it still signs in.
    addAccount("jo@example.com", standin::AccountUser{});
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));
}

// Start-up tells what keeps the application from working (a missing
// service key, a locked keyring) and offers launch at login: each alert is
// the sheet's child, shown after it, so it is the modal window on top.
TEST_F(MainWindowLifecycleTest, StartUpAlertsLieOnTopOfTheSignInSheet) {
    for (bool question : {false, true}) {
        SCOPED_TRACE(question ? "question" : "alert");
        // Shown as start-up shows it: the alerts follow at once, before the
        // event loop has run (and with it the window's own sheet request).
        window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
        window->show();
        std::optional<bool> answer;
        QMessageBox* alert = question
                                 ? window->askStartUpQuestion("Start at login?", "details", "Enable", "Not Now",
                                                              [&](bool first) { answer = first; })
                                 : window->showStartUpAlert("The service key is missing", "details");
        ASSERT_NE(alert, nullptr);
        pump();
        ASSERT_NE(window->signInDialog(), nullptr);
        EXPECT_TRUE(window->signInDialog()->isVisible());
        EXPECT_EQ(alert->parentWidget(), window->signInDialog()) << "a sheet of the sheet";
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), alert) << "the alert is the modal window on top";

        QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
        pump();
        if (question) {
            EXPECT_TRUE(answer.has_value());
        }
        EXPECT_EQ(QApplication::activeModalWidget(), window->signInDialog()) << "then the sheet takes input";
        window.reset();
        pump();
    }
}

}  // namespace
}  // namespace tolvane::test
