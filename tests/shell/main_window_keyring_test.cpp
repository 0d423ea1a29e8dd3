// The window with a keyring that does not answer (a prompt nobody answers,
// a hung daemon): the window is painted and answers, the tray and the menus
// read who is signed in from memory, and when the keyring's time runs out
// the user is told and can sign in for this session. The keyring is a fake
// that blocks on a latch; the test opens it at the end (or at once when the
// main thread reaches it, so that fault fails the test instead of hanging).

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QAbstractButton>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>

#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/sign_in_verification.h"
#include "presentation/signed_in_facts.h"
#include "presentation/status_item_setting.h"
#include "main_window_fixture.h"
#include "core/string_helpers.h"
#include "core/identity/installation_identifier.h"
#include "platform/in_memory_secret_store.h"
#include "platform/time_limited_secret_store.h"
#include "shell/app_menu/application_menu_bar.h"
#include "shell/main_window_menus.h"
#include "shell/tray/status_tray_item.h"
#include "shell/tray/status_tray_wiring.h"
#include "store/records/read_requests.h"
#include "support/blocking_secret_store.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

class MainWindowKeyringTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        keyring->onMainThreadCall([this] { keyring->open(); });
        setSharedSecretStore(std::make_shared<TimeLimitedSecretStore>(keyring, TimeLimitedSecretStore::defaultLimit));
        // A new run: nothing is known of the stored sign-in yet.
        TQNetworking::sessionToken().forget();
    }
    void TearDown() override {
        keyring->open();
        setSharedSecretStore(secrets);
        MainWindowTest::TearDown();
    }

    std::shared_ptr<BlockingSecretStore> keyring = std::make_shared<BlockingSecretStore>();
};

TEST_F(MainWindowKeyringTest, AKeyringThatNeverAnswersLeavesTheWindowPaintedAndUsable) {
    openWindow();
    clock.advance(std::chrono::milliseconds(250));  // the first refresh's moment
    pump();

    // The stored sign-in is being read off the main thread, which never
    // waited for it: the window is on screen, painted, and answers.
    keyring->waitForCalls(1);
    EXPECT_EQ(keyring->mainThreadCalls(), 0u);
    EXPECT_TRUE(window->isVisible());
    const QImage painted = window->grab().toImage();
    ASSERT_FALSE(painted.isNull());
    EXPECT_EQ(painted.size(), window->size() * painted.devicePixelRatio());
    EXPECT_TRUE(window->sourceList()->isVisible());
    bool answered = false;
    mainQueue().async([&] { answered = true; });
    pump();
    EXPECT_TRUE(answered);
    // Nothing is decided before the keyring answers: no sheet yet.
    EXPECT_EQ(window->signInDialog(), nullptr);

    // Its time runs out: the user is told, and the sign-in sheet comes.
    clock.advance(TimeLimitedSecretStore::defaultLimit);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr; }));
    ASSERT_NE(window->currentAlert(), nullptr);
    auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), localized("secret_store_not_answering"));
    // On top of the sheet, as its child: mapped after it.
    EXPECT_EQ(alert->parentWidget(), window->signInDialog());
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    EXPECT_EQ(keyring->callsEntered(), 1u);  // asked once this session
    EXPECT_EQ(keyring->mainThreadCalls(), 0u);
}

QAbstractButton* buttonNamed(QMessageBox* box, const std::string& key) {
    for (auto* button : box->buttons()) {
        if (button->text().toStdString() == localized(key.c_str())) return button;
    }
    return nullptr;
}

// A stopped keyring daemon answers nothing: within the short wait the
// window says so in its own words (not "not running", not "locked"), with
// Try Again and Quit; the call given up on is cancelled, so the daemon that
// resumes shows no prompt; only Try Again asks it again.
TEST_F(MainWindowKeyringTest, ASilentKeyringIsSaidWithinTheShortWaitAndOnlyTryAgainAsksIt) {
    keyring->blockPings();
    openWindow();
    // What shows the account (the preferences) is told each time the
    // sign-in has been read: the silent answer, then Try Again's.
    QSignalSpy signInRead(window.get(), &shell::MainWindow::signInRead);
    keyring->waitForCalls(1);
    clock.advance(TimeLimitedSecretStore::defaultAnswerLimit - std::chrono::milliseconds(10));
    pump();
    EXPECT_EQ(window->currentAlert(), nullptr);
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(pumpUntil([&] { return window->currentAlert() != nullptr; }));

    auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), localized("secret_store_not_answering"));
    EXPECT_EQ(alert->informativeText().toStdString(), localized("secret_store_not_answering_msg"));
    ASSERT_NE(buttonNamed(alert, "secret_store_try_again"), nullptr);
    ASSERT_NE(buttonNamed(alert, "secret_store_quit"), nullptr);
    EXPECT_NE(window->signInDialog(), nullptr);  // nobody is signed in: the sheet is there
    EXPECT_EQ(keyring->cancellations(), 1u);

    // The daemon resumes: nothing it was asked before is served.
    keyring->open();
    pump();
    EXPECT_EQ(keyring->callsServed(), 0u);
    EXPECT_EQ(keyring->callsEntered(), 1u);

    // Try Again: the keyring is asked once more, and answers (no token).
    // The answer reaches the window from the reading thread after the
    // keyring has served the call: the test waits for the window to have
    // read it, not for the keyring to have been asked.
    QTest::mouseClick(buttonNamed(alert, "secret_store_try_again"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return signInRead.count() >= 2; }));
    pump();
    EXPECT_EQ(keyring->callsServed(), 1u);
    EXPECT_EQ(keyring->mainThreadCalls(), 0u);
    EXPECT_NE(window->signInDialog(), nullptr);
    EXPECT_EQ(signInRead.count(), 2);
}

// Escape on the silent keyring's alert is the harmless answer: the alert
// goes, the sheet stays, and the keyring is not asked again (no prompt, no
// second wait), nor does the application end.
TEST_F(MainWindowKeyringTest, EscapeOnTheSilentKeyringsAlertDoesNotAskTheKeyringAgain) {
    keyring->blockPings();
    openWindow();
    keyring->waitForCalls(1);
    clock.advance(TimeLimitedSecretStore::defaultAnswerLimit);
    ASSERT_TRUE(pumpUntil([&] { return window->currentAlert() != nullptr && window->currentAlert()->isVisible(); }));
    auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->objectName(), "keyringNotAnswering");
    EXPECT_EQ(alert->defaultButton(), buttonNamed(alert, "secret_store_try_again")) << "Return is Try Again's";
    keyring->open();
    pump();
    QPointer<QMessageBox> watched = alert;
    QTest::keyClick(alert->focusWidget() ? alert->focusWidget() : static_cast<QWidget*>(alert), Qt::Key_Escape);
    pump();
    clock.advance(TimeLimitedSecretStore::defaultLimit);
    pump();
    EXPECT_EQ(keyring->callsEntered(), 1u) << "Escape asked the keyring again";
    EXPECT_TRUE(!watched || !watched->isVisible()) << "Escape left the alert up";
    auto* again = qobject_cast<QMessageBox*>(window->currentAlert());
    EXPECT_FALSE(again && again->isVisible() && again->objectName() == "keyringNotAnswering") << "the alert came back";
    EXPECT_NE(window->signInDialog(), nullptr);
    EXPECT_TRUE(window->isVisible());
}

// Entries that need no secret stay usable while the keyring is silent,
// before and after the window says so; Quit's keys act over its alert.
// (Preferences follows the sign-in, as it always does: nobody is signed in.)
TEST_F(MainWindowKeyringTest, EntriesThatNeedNoSecretStayEnabledWhileTheKeyringIsSilent) {
    keyring->blockPings();
    int quits = 0;
    openWindow();
    shell::WindowMenuHooks hooks;
    hooks.quit = [&] { ++quits; };
    hooks.openUrl = [](const QUrl&) {};
    auto* menu = shell::installApplicationMenu(*window, services, hooks);
    keyring->waitForCalls(1);
    const auto checkEnabled = [&](const char* when) {
        menu->validate();
        for (auto command : {AppMenuCommand::openMainWindow, AppMenuCommand::openOnlineSupport,
                             AppMenuCommand::openVaultLandingURL, AppMenuCommand::copyDebugLogs,
                             AppMenuCommand::openAboutPanel}) {
            EXPECT_TRUE(menu->action(command)->isEnabled()) << when << ": command " << static_cast<int>(command);
        }
        for (auto* action : menu->fileMenu()->actions()) {
            if (action->menuRole() == QAction::QuitRole) {
                EXPECT_TRUE(action->isEnabled()) << when;
            }
        }
        EXPECT_FALSE(menu->action(AppMenuCommand::openPreferences)->isEnabled()) << "nobody is signed in";
    };
    checkEnabled("while asking");

    clock.advance(TimeLimitedSecretStore::defaultAnswerLimit);
    ASSERT_TRUE(pumpUntil([&] { return window->currentAlert() != nullptr && window->currentAlert()->isVisible(); }));
    checkEnabled("after giving up");
    // The alert carries Quit's keys of its own. They are pressed through
    // the shortcut: on the offscreen platform which window holds the focus
    // after an alert opens varies from run to run, so a key event sent
    // there need not reach the shortcut map.
    QShortcut* quitKeys = nullptr;
    for (auto* shortcut : window->currentAlert()->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quitKeys = shortcut;
    }
    ASSERT_NE(quitKeys, nullptr) << "the alert has no Quit keys";
    emit quitKeys->activated();
    EXPECT_EQ(quits, 1);
}

// A sign-in kept in memory only could not replace the token of the account
// before it; the next start finds that token beside another account's user
// row: it is not used, the rows go, and the window asks for a sign-in and
// says why.
TEST_F(MainWindowKeyringTest, AStoredTokenOfAnotherAccountIsDiscardedAndASignInAskedFor) {
    setSharedSecretStore(secrets);
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; }));
    ASSERT_TRUE(services.userManager->currentUserObjectID().has_value());
    const auto stored = TQNetworking::sharedTokenStore().readStoredToken();
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    ASSERT_FALSE(stored.value()->account.empty()) << "the account is stored beside its token";

    // The previous account's token, left in the keyring.
    window.reset();
    pump();
    ASSERT_TRUE(TQNetworking::sharedTokenStore()
                    .setTokenAndWait(OAuthCredential{"other-token", "other-secret"}, "/api/v2/user/someone-else")
                    .ok());
    TQNetworking::sessionToken().forget();  // the next start

    openWindow();
    ASSERT_TRUE(pumpUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
        return box && box->text().toStdString() == localized("secret_store_other_account_title");
    }));
    EXPECT_FALSE(TQNetworking::sessionToken().token().has_value());
    EXPECT_FALSE(services.userManager->currentUserObjectID().has_value());
    EXPECT_FALSE(services.userManager->accountOfRecord().has_value()) << "nothing of the account stays";
    EXPECT_NE(window->signInDialog(), nullptr);
    TQNetworking::sharedTokenStore().waitForPendingWork();
    EXPECT_FALSE(TQNetworking::sharedTokenStore().token().has_value());
}

// The command keeps a sign-in for its account (tolvane-upload --store-token
// --user jo) before the window ever ran: the window's first start, with
// nobody signed in to its store, leaves it in the keyring and says nothing
// of another account; the command's next run finds it and its requests,
// signed with it, are taken by the service.
TEST_F(MainWindowKeyringTest, TheCommandsStoredSignInSurvivesTheWindowsFirstStartAndSignsItsRequests) {
    setSharedSecretStore(secrets);
    addAccount("jo@example.com", standin::AccountUser{});
    const auto [key, secret] = standin.server().issueToken();
    const OAuthCredential credential{key, secret};
    const std::string account = "/api/v2/user/jo";
    ASSERT_TRUE(TQNetworking::sessionToken().setTokenAndWait(credential, account).ok());
    TQNetworking::sessionToken().forget();  // the window's first start

    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() && window->signInDialog()->isVisible(); }));
    clock.advance(std::chrono::milliseconds(250));
    pump();
    for (auto* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        EXPECT_FALSE(box && box->isVisible() && box->text().toStdString() == localized("secret_store_other_account_title"))
            << "the first start took the command's sign-in for another account's";
    }
    EXPECT_FALSE(TQNetworking::sessionToken().discardedAnotherAccountsToken());
    EXPECT_FALSE(TQNetworking::sessionToken().token().has_value()) << "no stored user stands for it in the window";
    TQNetworking::sharedTokenStore().waitForPendingWork();
    const auto kept = TQNetworking::sharedTokenStore().readStoredToken();
    ASSERT_TRUE(kept.ok() && kept.value().has_value()) << "the window's first start removed the command's sign-in";
    EXPECT_EQ(kept.value()->account, account);
    window.reset();
    pump();

    // The command's next run: its account against the stored one, as it checks.
    TQNetworking::sessionToken().forget();
    TQNetworking::sessionToken().setAccountOfRecord([account] { return RecordedAccount::of(account); },
                                                    SessionToken::ForeignToken::keep);
    const auto loaded = TQNetworking::sessionToken().loadAndWait();
    ASSERT_TRUE(loaded.ok() && loaded.value().has_value());
    EXPECT_EQ(loaded.value()->key, credential.key);
    std::atomic<bool> answered{false};
    TQAPIResponsePtr reply;
    queue->send(makeAuthUserRequest(), true, [&](const TQAPIResponsePtr& response) {
        reply = response;
        answered = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return answered.load(); }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->responseCode().value_or(0), 200);
    bool signedWithIt = false;
    for (const auto& request : standin.server().requests()) {
        if (request.path.find("!authuser") != std::string::npos &&
            request.header("Authorization").value_or("").find(credential.key) != std::string::npos) {
            signedWithIt = true;
        }
    }
    EXPECT_TRUE(signedWithIt) << "the account's request was not signed with the command's sign-in";
    TQNetworking::sessionToken().setAccountOfRecord({});
}

// A locked keyring at start (its unlock prompt dismissed) keeps the sign-in
// locked away, not lost: the alert says so and offers Try Again, the
// harmless answer on Escape; once the keyring is unlocked, Try Again asks it
// once more and signs the person in with the kept sign-in.
TEST_F(MainWindowKeyringTest, TryAgainAfterUnlockingTheKeyringSignsInWithTheKeptSignIn) {
    setSharedSecretStore(secrets);
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; }));
    const auto signedIn = TQNetworking::sessionToken().token();
    ASSERT_TRUE(signedIn.has_value());
    window.reset();
    pump();

    // The next start meets the keyring locked.
    secrets->setFailure(SecretStoreErrorCode::locked);
    TQNetworking::sessionToken().forget();
    openWindow();
    auto lockedAlert = [&]() -> QMessageBox* {
        auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
        return box && box->isVisible() && box->objectName() == "keyringLocked" ? box : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] {
        if (lockedAlert()) return true;
        // Start-up alerts come one at a time: another word of the locked
        // keyring (the installation identifier it would not keep) is read first.
        auto* other = qobject_cast<QMessageBox*>(window->currentAlert());
        if (other && other->isVisible() && other->objectName() != "keyringLocked") other->buttons().value(0)->click();
        return false;
    }));
    auto* alert = lockedAlert();
    EXPECT_EQ(alert->text().toStdString(), localized("secret_store_locked_title"));
    auto* tryAgain = buttonNamed(alert, "secret_store_try_again");
    ASSERT_NE(tryAgain, nullptr) << "a locked keyring offers no way on";
    EXPECT_EQ(alert->defaultButton(), tryAgain);
    EXPECT_EQ(alert->escapeButton(), buttonNamed(alert, "secret_store_not_now")) << "Escape is the harmless answer";
    EXPECT_FALSE(services.userManager->currentUserObjectID().has_value());
    EXPECT_NE(window->signInDialog(), nullptr);

    secrets->setFailure(std::nullopt);  // the person unlocks the keyring
    QTest::mouseClick(tryAgain, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        return services.userManager->currentUserObjectID().has_value() && window->signInDialog() == nullptr;
    })) << "Try Again did not sign in with the kept sign-in";
    EXPECT_EQ(TQNetworking::sessionToken().token(), signedIn);
    EXPECT_FALSE(TQNetworking::sessionToken().isMemoryOnly());
    pump();
    EXPECT_EQ(lockedAlert(), nullptr);
}

// A start whose stored sign-in cannot be read (the keyring locked), or
// finds none (the run before kept its sign-in in memory only), has nobody
// signed in: the galleries the last account left in the store stay out of
// the source list behind the sign-in sheet.
TEST_F(MainWindowKeyringTest, NoAccountsGalleriesShowBehindTheSheetWhileNobodyIsSignedIn) {
    struct Case {
        const char* what;
        bool locked;  // else no token is stored
    };
    setSharedSecretStore(secrets);
    const auto root = addAccount("jo@example.com", standin::AccountUser{});
    accountArea->addNode(root, "Rome", "Album");
    for (const auto& each : {Case{"the keyring locked", true}, Case{"no token stored", false}}) {
        SCOPED_TRACE(each.what);
        secrets->setFailure(std::nullopt);
        TQNetworking::sessionToken().forget();
        openWindow();
        signInThroughTheSheet("jo@example.com");
        ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && siteRows() == 1; }));

        // The next start.
        window.reset();
        pump();
        if (each.locked) {
            secrets->setFailure(SecretStoreErrorCode::locked);
        } else {
            ASSERT_TRUE(TQNetworking::sharedTokenStore().setTokenAndWait(std::nullopt).ok());
        }
        TQNetworking::sessionToken().forget();
        openWindow();
        int most = 0;
        ASSERT_TRUE(pumpUntil([&] {
            most = std::max(most, siteRows());
            return window->signInDialog() && window->signInDialog()->isVisible();
        }));
        pump();
        most = std::max(most, siteRows());
        EXPECT_EQ(most, 0) << "the last account's galleries show behind the sheet";
        EXPECT_TRUE(services.userManager->accountOfRecord().has_value()) << "its rows are still stored: the case this guards";
        EXPECT_FALSE(services.userManager->currentUserObjectID().has_value());
        window.reset();
        pump();
        secrets->setFailure(std::nullopt);
        services.userManager->logout();
        pump();
    }
}

TEST_F(MainWindowKeyringTest, AfterTheKeyringGaveUpASignInStaysForTheSessionInMemoryOnly) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    keyring->waitForCalls(1);
    clock.advance(TimeLimitedSecretStore::defaultLimit);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr; }));
    if (window->currentAlert()) window->currentAlert()->close();

    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; }));
    EXPECT_TRUE(services.userManager->currentUserObjectID().has_value());
    EXPECT_TRUE(TQNetworking::sessionToken().isMemoryOnly());
    ASSERT_TRUE(pumpUntil([&] { return window->currentAlert() != nullptr; }));
    auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains("next start")) << alert->informativeText().toStdString();
    // The refused keyring was not asked again, and nothing else keeps it.
    EXPECT_EQ(keyring->callsEntered(), 1u);
    EXPECT_TRUE(keyring->items().search({}).value().empty());
    EXPECT_TRUE(secrets->search({}).value().empty());
}

// Both words when both apply, one after the other: the breach warning, then
// what the keyring did not keep.
TEST_F(MainWindowKeyringTest, TheBreachWarningIsFollowedByTheSessionOnlyNotice) {
    setSharedSecretStore(secrets);
    secrets->setStoreFailure(SecretStoreErrorCode::refused);
    addAccount("jo@example.com", standin::AccountUser{}, true);
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->currentAlert() != nullptr; }));

    auto* first = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text().toStdString(), localized("login_password_compromised_title"));
    // A warning the user must read: it has the keyboard from the start, and
    // again once the wait sheet that opens over it (the account's refresh)
    // has gone.
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == first; }))
        << "opened without the keyboard; it is with "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "nobody") << " "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "");
    EXPECT_EQ(QApplication::focusWidget(), first->defaultButton());
    QTest::mouseClick(first->buttons().value(0), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
        return box && box != first && box->isVisible();
    }));
    auto* second = qobject_cast<QMessageBox*>(window->currentAlert());
    EXPECT_EQ(second->text().toStdString(), localized("secret_store_session_only_title"));
    EXPECT_EQ(second->informativeText().toStdString(), localized("secret_store_session_only"));
    EXPECT_TRUE(TQNetworking::sessionToken().isMemoryOnly());
    secrets->setStoreFailure(std::nullopt);
}

// With no keyring at all, the notice after the sign-in says there is none,
// not that a keyring did not keep the sign-in.
TEST_F(MainWindowKeyringTest, WithoutAKeyringTheSessionOnlyNoticeSaysThereIsNone) {
    setSharedSecretStore(secrets);
    secrets->setStoreFailure(SecretStoreErrorCode::serviceUnavailable);
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    const std::string title = localized("secret_store_session_only_title");
    ASSERT_TRUE(pumpUntil([&] {
        auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
        return window->signInDialog() == nullptr && box && box->text().toStdString() == title;
    }));
    auto* notice = qobject_cast<QMessageBox*>(window->currentAlert());
    EXPECT_EQ(notice->informativeText().toStdString(), localized("secret_store_session_only_no_keyring"));
    EXPECT_FALSE(notice->informativeText().contains("did not keep")) << notice->informativeText().toStdString();
    EXPECT_TRUE(TQNetworking::sessionToken().isMemoryOnly());
    secrets->setStoreFailure(std::nullopt);
}

// The start's alert says what the next start does by why the sign-in was
// not read: without any keyring there is none to ask again.
TEST_F(MainWindowKeyringTest, TheStartsAlertSaysWhatTheNextStartDoesByWhyTheSignInWasNotRead) {
    struct Case {
        SecretStoreErrorCode failure;
        const char* messageKey;
        const char* nextStartKey;
    };
    for (const auto& c : std::vector<Case>{
             {SecretStoreErrorCode::serviceUnavailable, "secret_store_unavailable", "secret_store_next_start_no_keyring"},
             {SecretStoreErrorCode::refused, "secret_store_refused", "secret_store_next_start"}}) {
        SCOPED_TRACE(c.messageKey);
        keyring->items().setFailure(c.failure);
        TQNetworking::sessionToken().forget();
        retryDesktopSecretStore();
        keyring->open();
        openWindow();
        ASSERT_TRUE(pumpUntil([&] {
            auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
            return box && box->isVisible();
        }));
        auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
        EXPECT_EQ(alert->text().toStdString(), localized(c.messageKey));
        EXPECT_EQ(alert->informativeText().toStdString(), localized(c.nextStartKey));
        if (c.failure == SecretStoreErrorCode::serviceUnavailable) {
            EXPECT_FALSE(alert->informativeText().contains("ask your keyring")) << alert->informativeText().toStdString();
        }
        window.reset();
        pump();
        keyring->items().setFailure(std::nullopt);
    }
}

// A keyring that stays locked cannot keep the installation identifier: the
// window says so once, in words, however often the identifier is read.
TEST_F(MainWindowKeyringTest, AnIdentifierTheKeyringWouldNotKeepIsSaidOnce) {
    setSharedSecretStore(secrets);
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; }));
    ASSERT_EQ(window->currentAlert(), nullptr);

    auto lockedKeyring = std::make_shared<InMemorySecretStore>();
    lockedKeyring->setFailure(SecretStoreErrorCode::locked);
    InstallationIdentifier identifier("com.tolvane.test.window", lockedKeyring, {});
    auto saidAlerts = [] {
        int count = 0;
        for (auto* widget : QApplication::allWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->text().toStdString() == localized("identifier_not_saved_title")) ++count;
        }
        return count;
    };
    const std::string value = identifier.value();
    for (int read = 0; read < 5; ++read) EXPECT_EQ(identifier.value(), value);  // kept for the run
    ASSERT_TRUE(pumpUntil([&] { return saidAlerts() > 0; }));
    pump();
    EXPECT_EQ(saidAlerts(), 1);
    auto* alert = qobject_cast<QMessageBox*>(window->currentAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(), localized("identifier_not_saved_locked"));
    EXPECT_EQ(QApplication::activeModalWidget(), alert);

    QTest::mouseClick(alert->buttons().value(0), Qt::LeftButton);
    pump();
    for (int read = 0; read < 5; ++read) EXPECT_EQ(identifier.value(), value);
    pump();
    EXPECT_EQ(saidAlerts(), 0) << "said once per run";
}

// The alerts of a start are read one at a time: the identifier's notice,
// made while the stored sign-in is still being read, and the keyring's word
// on that sign-in are never up together; the second opens, on top and
// focused, once the first is answered. (Two causes: the identifier's write
// refused, the sign-in's keyring locked; one cause is said once, below.)
TEST_F(MainWindowKeyringTest, StartUpAlertsComeOneAtATime) {
    keyring->items().setFailure(SecretStoreErrorCode::locked);  // the unlock prompt cancelled
    openWindow();
    keyring->waitForCalls(1);  // the stored sign-in is being read
    auto refusingKeyring = std::make_shared<InMemorySecretStore>();
    refusingKeyring->setFailure(SecretStoreErrorCode::refused);
    InstallationIdentifier identifier("com.tolvane.test.window", refusingKeyring, {});
    (void)identifier.value();
    pump();
    keyring->open();

    auto shownAlerts = [] {
        std::vector<QMessageBox*> shown;
        for (auto* widget : QApplication::allWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) shown.push_back(box);
        }
        return shown;
    };
    std::size_t most = 0;
    std::vector<std::string> said;
    for (int answer = 0; answer < 2; ++answer) {
        ASSERT_TRUE(pumpUntil([&] {
            most = std::max(most, shownAlerts().size());
            return !shownAlerts().empty();
        })) << "alert " << answer + 1 << " never came";
        pump();
        const auto shown = shownAlerts();
        most = std::max(most, shown.size());
        ASSERT_EQ(shown.size(), 1u) << "two start-up alerts are up at once";
        EXPECT_EQ(QApplication::activeModalWidget(), shown.front());
        said.push_back(shown.front()->text().toStdString());
        QTest::mouseClick(shown.front()->buttons().value(0), Qt::LeftButton);
        pump();
    }
    EXPECT_EQ(most, 1u);
    EXPECT_NE(std::find(said.begin(), said.end(), localized("identifier_not_saved_title")), said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), localized("secret_store_locked_title")), said.end())
        << said.front() << " / " << said.back();
    pump();
    EXPECT_TRUE(shownAlerts().empty());
}

// A locked keyring is one cause: the identifier it would not keep, told
// before or after the sign-in's read came back locked, adds no alert of its
// own to the locked keyring's, which is said every time.
TEST_F(MainWindowKeyringTest, ALockedKeyringIsSaidByOneAlertWhicheverReadMeetsItFirst) {
    for (const bool identifierFirst : {true, false}) {
        SCOPED_TRACE(identifierFirst ? "the identifier's read first" : "the sign-in's read first");
        // The first start's read waits at the keyring's gate (a prompt up)
        // while the identifier is told; the second's comes back at once.
        keyring->items().setFailure(SecretStoreErrorCode::locked);  // the unlock prompt cancelled
        TQNetworking::sessionToken().forget();
        openWindow();
        keyring->waitForCalls(1);
        auto lockedKeyring = std::make_shared<InMemorySecretStore>();
        lockedKeyring->setFailure(SecretStoreErrorCode::locked);
        InstallationIdentifier identifier("com.tolvane.test.window", lockedKeyring, {});
        if (identifierFirst) (void)identifier.value();
        pump();
        keyring->open();
        ASSERT_TRUE(pumpUntil([&] {
            auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
            return box && box->isVisible();
        }));
        if (!identifierFirst) (void)identifier.value();
        pump();
        std::vector<std::string> said;
        for (int answer = 0; answer < 3; ++answer) {
            auto* box = qobject_cast<QMessageBox*>(window->currentAlert());
            if (!box || !box->isVisible()) break;
            said.push_back(box->objectName().toStdString() + ":" + box->text().toStdString());
            QTest::mouseClick(buttonNamed(box, "secret_store_not_now") ? buttonNamed(box, "secret_store_not_now")
                                                                       : box->buttons().value(0),
                              Qt::LeftButton);
            pump();
        }
        ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
        EXPECT_EQ(said.front(), "keyringLocked:" + localized("secret_store_locked_title"));
        window.reset();
        pump();
    }
}

// Who is signed in, as the account manager finds it, waits on the keyring
// here (a latch): the tray and the menus must not ask it on the main thread,
// on none of the upload notifications and none of the menu openings.
TEST_F(MainWindowKeyringTest, TheTrayAndTheMenusAnswerFromMemoryWhileTheKeyringBlocks) {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> mainThreadAsks{0};
    std::atomic<int> asks{0};
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    };
    AuthenticatedUserManager::Services userServices;
    userServices.dataManager = services.dataManager;
    userServices.clearToken = [] {};
    userServices.hasToken = [&] {
        ++asks;
        if (isMainThread()) {
            ++mainThreadAsks;
            release();  // the fault is counted; the test goes on instead of hanging
        }
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        return true;
    };
    auto users = std::make_shared<AuthenticatedUserManager>(std::move(userServices));
    services.userManager = users;
    services.signedInFacts = SignedInFacts::create(users);
    while (asks == 0) std::this_thread::yield();  // the facts' thread is the one waiting

    NotificationCenter center;  // outlives the tray that observes it
    StatusItemSetting setting(services.groupDefaults);
    StatusTrayActions actions = statusTrayActionsFor(services);
    actions.quit = [] {};
    StatusTrayItem tray(setting, actions);
    tray.observeUploads(center);
    for (const char* name :
         {UploadNotification::uploadsQueued, UploadNotification::uploadStarted, UploadNotification::uploadCompleted,
          UploadNotification::uploadsCleared, UploadNotification::mediaProviderScanStarted,
          UploadNotification::mediaProviderScanFinished, UploadNotification::mediaProviderCountUpdated,
          UploadNotification::autoUploadStarted, UploadNotification::autoUploadCompleted,
          UploadNotification::uploadingPaused, UploadNotification::uploadingResumed}) {
        center.post(name);
    }
    mainQueue().runPending();
    for (int opening = 0; opening < 5; ++opening) {
        tray.menuWillOpen();
        tray.menuDidClose();
        EXPECT_FALSE(readAppMenuFacts(services, std::nullopt).signedIn);  // not known yet
    }
    pump();

    EXPECT_EQ(mainThreadAsks, 0);
    EXPECT_FALSE(tray.menu()->actions().isEmpty());

    // The keyring answers: the facts follow, still without the main thread.
    release();
    services.signedInFacts->waitForUpdates();
    EXPECT_EQ(mainThreadAsks, 0);
    services.signedInFacts.reset();
    services.userManager.reset();
}

}  // namespace
}  // namespace tolvane::test
