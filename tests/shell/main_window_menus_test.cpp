// The application menu on the main window, against the stand-in: titles
// from the selection, the commands on the real upload manager and log, and
// links from the service opened only as https.
#include "main_window_fixture.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>

#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/source_actions.h"
#include "core/string_helpers.h"
#include "core/logging/log_system.h"
#include "shell/main_window_menus.h"
#include "shell/main_window_tray.h"
#include "shell/tray/status_tray_wiring.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "transport/upload/uploading_item_status.h"

namespace tolvane::test {
namespace {

// Takes the pages the application opens instead of the desktop's browser.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

QString shown(QAction* action) { return action->text().remove(QLatin1Char('&')); }

class MainWindowMenusTest : public MainWindowTest {
protected:
    void signInWithTripsAndX() {
        const auto root = addAccount("jo@example.com", standin::AccountUser{});
        const auto trips = accountArea->addNode(root, "Trips", "Folder");
        accountArea->addNode(trips, "X", "Album");
        openWindow();
        hooks.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        hooks.copyText = [this](const QString& text) { copied = text; };
        menu = shell::installApplicationMenu(*window, services, hooks);
        signInThroughTheSheet("jo@example.com");
        // Rows are read off the main thread: the list settled, no read still out.
        ASSERT_TRUE(pumpUntil([&] {
            return window->waitSheet() == nullptr && siteRows() == 1 && !window->sourceList()->sourceModel()->isLoading();
        }));
    }
    QModelIndex row(const QModelIndex& parent, int index) { return window->sourceList()->sourceModel()->index(index, 0, parent); }
    void select(const QModelIndex& index) {
        window->sourceList()->setSelectedItem(*window->sourceList()->sourceModel()->itemForIndex(index));
    }
    std::vector<std::int16_t> storedStatuses() {
        std::vector<std::int16_t> statuses;
        for (const auto& row : services.dataManager->mainContext()->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
            statuses.push_back(row->rawStatus());
        }
        std::sort(statuses.begin(), statuses.end());
        return statuses;
    }

    shell::WindowMenuHooks hooks;
    shell::ApplicationMenuBar* menu = nullptr;
    std::vector<QUrl> opened;
    std::optional<QString> copied;
};

TEST_F(MainWindowMenusTest, TheEntriesAreTitledAfterTheSelectedFolderOrGallery) {
    signInWithTripsAndX();
    auto* model = window->sourceList()->sourceModel();
    const auto trips = row(model->indexForItem(TopLevelItem::manualUpload), 0);
    window->sourceList()->expand(trips);
    const auto x = row(trips, 0);
    ASSERT_EQ(x.data().toString(), "X");

    select(trips);
    menu->fileMenu()->aboutToShow();
    EXPECT_EQ(shown(menu->action(AppMenuCommand::createGallery)), "Create Gallery in \u201CTrips\u201D\u2026");
    EXPECT_EQ(shown(menu->action(AppMenuCommand::createFolder)), "Create Folder in \u201CTrips\u201D\u2026");
    EXPECT_TRUE(menu->action(AppMenuCommand::createGallery)->isEnabled());
    EXPECT_FALSE(menu->action(AppMenuCommand::chooseFilesForUpload)->isEnabled()) << "a folder takes no uploads";

    select(x);
    menu->fileMenu()->aboutToShow();
    EXPECT_EQ(shown(menu->action(AppMenuCommand::chooseFilesForUpload)), "Upload Photos and Videos\u2026")
        << "the upload action has one name wherever it is offered";
    EXPECT_TRUE(menu->action(AppMenuCommand::chooseFilesForUpload)->isEnabled());
    EXPECT_FALSE(menu->action(AppMenuCommand::createGallery)->isEnabled()) << "no gallery inside a gallery";
    EXPECT_EQ(shown(menu->action(AppMenuCommand::createGallery)), "Create Gallery in \u201CTrips\u201D\u2026")
        << "the title stays as it was";

    // Every menu has a mnemonic and opens by keyboard.
    for (QMenu* each : {menu->fileMenu(), menu->uploadsMenu(), menu->windowMenu(), menu->helpMenu()}) {
        EXPECT_TRUE(each->title().contains(QLatin1Char('&'))) << each->title().toStdString();
        EXPECT_FALSE(each->accessibleName().isEmpty());
    }
    EXPECT_EQ(menu->action(AppMenuCommand::chooseFilesForUpload)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
}

TEST_F(MainWindowMenusTest, ClearCompletedRemovesSucceededFailedAndCancelledRowsOnly) {
    signInWithTripsAndX();
    // Paused by the user, so the queued row stays queued.
    services.uploadScheduler->setUserPaused(true);
    pump();
    auto context = services.dataManager->mainContext();
    using S = TQUploadingItemStatus;
    const S statuses[] = {S::queued, S::success, S::error, S::canceled, S::duplicate};
    int index = 0;
    for (const auto status : statuses) {
        auto upload = UploadEntity::findOrCreate(dir.path() / ("photo" + std::to_string(index++) + ".jpg"), "/api/v2/album/x", *context);
        ASSERT_NE(upload, nullptr);
        upload->setRawStatus(static_cast<std::int16_t>(status));
    }
    context->save();
    menu->uploadsMenu()->aboutToShow();
    ASSERT_TRUE(menu->action(AppMenuCommand::clearCompletedUploads)->isEnabled());

    menu->action(AppMenuCommand::clearCompletedUploads)->trigger();
    pump();
    EXPECT_EQ(storedStatuses(), (std::vector<std::int16_t>{0, 7})) << "queued and duplicate rows stay";
    menu->uploadsMenu()->aboutToShow();
    EXPECT_FALSE(menu->action(AppMenuCommand::clearCompletedUploads)->isEnabled()) << "nothing left to clear";
    // Both upload roads are paused: the entry resumes them, and the tray's
    // entry follows the same rule.
    auto tray = statusTrayActionsFor(services);
    EXPECT_EQ(shown(menu->action(AppMenuCommand::pauseOrResume)), QString::fromStdString(localized("resume_menu_title")));
    EXPECT_TRUE(menu->action(AppMenuCommand::pauseOrResume)->isEnabled());
    EXPECT_TRUE(tray.isPaused());
    EXPECT_TRUE(tray.pauseEnabled());
    menu->action(AppMenuCommand::pauseOrResume)->trigger();
    EXPECT_FALSE(services.uploadManager->pause().has_value());
    EXPECT_FALSE(services.autoUploadManager->pause().has_value());
    EXPECT_FALSE(tray.isPaused());
    menu->uploadsMenu()->aboutToShow();
    EXPECT_EQ(shown(menu->action(AppMenuCommand::pauseOrResume)), QString::fromStdString(localized("pause_menu_title")));
    EXPECT_TRUE(menu->action(AppMenuCommand::pauseOrResume)->isEnabled()) << "the queued row is there to pause";
    EXPECT_TRUE(tray.pauseEnabled());
    menu->action(AppMenuCommand::pauseOrResume)->trigger();
    EXPECT_TRUE(services.uploadManager->pause().has_value() && services.autoUploadManager->pause().has_value());
}

TEST_F(MainWindowMenusTest, RetryFailedQueuesFailedAndCancelledRowsAgain) {
    signInWithTripsAndX();
    services.uploadScheduler->setUserPaused(true);
    pump();
    auto context = services.dataManager->mainContext();
    using S = TQUploadingItemStatus;
    int index = 0;
    for (const auto status : {S::success, S::error, S::canceled}) {
        auto upload = UploadEntity::findOrCreate(dir.path() / ("retry" + std::to_string(index++) + ".jpg"), "/api/v2/album/x", *context);
        ASSERT_NE(upload, nullptr);
        upload->setRawStatus(static_cast<std::int16_t>(status));
    }
    context->save();
    menu->uploadsMenu()->aboutToShow();
    ASSERT_TRUE(menu->action(AppMenuCommand::retryAllUploadAlbums)->isEnabled());
    menu->action(AppMenuCommand::retryAllUploadAlbums)->trigger();
    pump();
    EXPECT_EQ(storedStatuses(), (std::vector<std::int16_t>{0, 0, 4})) << "the success stays as it was";
    menu->uploadsMenu()->aboutToShow();
    EXPECT_FALSE(menu->action(AppMenuCommand::retryAllUploadAlbums)->isEnabled());
}

TEST_F(MainWindowMenusTest, TheDebugLogCopyHoldsTheDaysEntriesOfTheApplicationsCategories) {
    openWindow();
    hooks.copyText = [this](const QString& text) { copied = text; };
    menu = shell::installApplicationMenu(*window, services, hooks);
    TNLogger::shared().info(LogSystem::app, "menu copy marker 7e1f");
    TNLogger::shared().info(LoggingSystem{"🧪 Elsewhere"}, "menu copy stranger 7e1f");
    TNLogger::shared().flush();

    menu->action(AppMenuCommand::copyDebugLogs)->trigger();
    EXPECT_FALSE(copied) << "read off the main thread: nothing yet";
    ASSERT_TRUE(pumpUntil([&] { return copied.has_value(); }));
    EXPECT_TRUE(copied->contains(" +0000 menu copy marker 7e1f")) << copied->right(400).toStdString();
    EXPECT_FALSE(copied->contains("stranger")) << "other categories stay out";
    EXPECT_FALSE(copied->endsWith('\n'));
}

TEST_F(MainWindowMenusTest, LinksFromTheServiceOpenOnlyAsHttps) {
    LinkCatcher links;
    QDesktopServices::setUrlHandler("https", &links, "open");
    QDesktopServices::setUrlHandler("http", &links, "open");
    QDesktopServices::setUrlHandler("file", &links, "open");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://jo.tolvane.localhost/Trips", true},
        {"http://jo.tolvane.localhost/Trips", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https:///nohost", false},
        {"https://jo.tolvane.localhost/a b", false},
    };
    for (const auto& [address, opens] : cases) {
        EXPECT_EQ(shell::openHttpsLink(address), opens) << address;
    }
    ASSERT_EQ(links.opened.size(), 1u);

    // The row menu's "View on Tolvane" of a gallery whose stored address
    // came back as plain http opens nothing.
    signInWithTripsAndX();
    auto context = services.dataManager->mainContext();
    auto galleries = context->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()));
    ASSERT_FALSE(galleries.empty());
    galleries.front()->setWebUri("http://site.tolvane.localhost/Trips/X");
    context->save();
    window->sourceActions()->openInBrowser(GalleryItem{galleries.front()->objectID()});
    galleries.front()->setWebUri("https://site.tolvane.localhost/Trips/X");
    context->save();
    window->sourceActions()->openInBrowser(GalleryItem{galleries.front()->objectID()});
    pump();
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    ASSERT_EQ(links.opened.size(), 2u);
    EXPECT_EQ(links.opened.back().toString(), "https://site.tolvane.localhost/Trips/X");

    // The menu's own pages are https too.
    menu->action(AppMenuCommand::openVaultLandingURL)->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().scheme(), "https");
    EXPECT_TRUE(opened.front().path().endsWith("/features/raw-photo-storage-management"));
}

// Offline (the limits cannot be read) the account's storage product is
// unknown, not "none", so it is offered nothing; an answer settles it.
TEST_F(MainWindowMenusTest, WithoutALimitsAnswerTheStorageProductStaysUnknown) {
    addAccount("jo@example.com", standin::AccountUser{});
    standin.server().setFault("/api/v2/user/jo!uploadlimits", standin::Fault::failWith(500));
    const auto limitsRequests = [&] {
        std::size_t count = 0;
        for (const auto& request : standin.server().requests()) count += request.path.ends_with("!uploadlimits") ? 1 : 0;
        return count;
    };
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && services.userManager->currentUserObjectID(); }));
    ASSERT_TRUE(pumpUntil([&] { return limitsRequests() >= 1 && !window->uploadAccount()->isLoading(); }));
    // The question may share an exchange still under way from the sign-in
    // (equal requests share one), which the fault answers all the same: the
    // window's answer is waited for, not a new request.
    window->updateRawUploadingAllowed();
    ASSERT_FALSE(window->limitsAnswered());
    ASSERT_TRUE(pumpUntil([&] { return window->limitsAnswered(); }));
    pump();
    EXPECT_FALSE(window->userSubscribesToVault().has_value()) << "no answer is not \"no product\"";
    EXPECT_EQ(window->findChild<QMessageBox*>("storageOffer"), nullptr);

    standin.server().clearFaults();
    services.uploadLimitsManager->clearCache();
    // A refresh sent before the fault was lifted may still answer with it
    // (equal requests share one exchange), so the question is asked again
    // until an exchange made after the lift has answered.
    for (int attempt = 0; attempt < 5 && !window->userSubscribesToVault().has_value(); ++attempt) {
        const auto asked = limitsRequests();
        window->updateRawUploadingAllowed();
        pumpUntil([&] { return window->userSubscribesToVault().has_value() || limitsRequests() > asked; });
        pump();
    }
    ASSERT_TRUE(pumpUntil([&] { return window->userSubscribesToVault().has_value(); }));
    EXPECT_EQ(window->userSubscribesToVault(), true) << "the standard limits take RAW files";

    services.userManager->logout();
    ASSERT_TRUE(pumpUntil([&] { return !window->userSubscribesToVault().has_value(); })) << "cleared at sign-out";
}

// After a sign-in nobody has opened a menu: the entries were last decided
// signed out, and a disabled entry would swallow its keys. The shortcuts
// act all the same.
TEST_F(MainWindowMenusTest, ShortcutsWorkAfterSignInBeforeAnyMenuWasOpened) {
    int preferencesOpened = 0;
    hooks.openPreferences = [&] { ++preferencesOpened; };
    signInWithTripsAndX();
    auto* model = window->sourceList()->sourceModel();
    const auto trips = row(model->indexForItem(TopLevelItem::manualUpload), 0);
    window->sourceList()->expand(trips);
    select(row(trips, 0));  // the gallery X
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // On a loaded machine the account's refresh may still hold its wait
    // sheet, which takes the keys as it should: the shortcuts are tried
    // once it has gone.
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr; })) << "the account's refresh never ended";

    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    const auto* modal = QApplication::activeModalWidget();
    EXPECT_EQ(preferencesOpened, 1) << "Ctrl+, opens the preferences; modal: "
                                    << (modal ? modal->objectName().toStdString() + " " + modal->windowTitle().toStdString() : "none");
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return window->findChild<QFileDialog*>("uploadMediaChooser") != nullptr; }))
        << "Ctrl+O opens the chooser for the selected gallery";
    window->findChild<QFileDialog*>("uploadMediaChooser")->reject();
    pump();
}

// The sign-in sheet is window-modal and takes the keys: Quit's still act.
TEST_F(MainWindowMenusTest, QuitsKeysActWhileTheSignInSheetHasTheFocus) {
    int quits = 0;
    hooks.quit = [&] { ++quits; };
    openWindow();
    menu = shell::installApplicationMenu(*window, services, hooks);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() && window->signInDialog()->isVisible(); }));
    window->signInDialog()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->signInDialog()));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->window(), window->signInDialog()) << "the sheet's field has the keys";
    QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

// The tray's Preferences entry is the menu's command, sign-in check
// included; Open brings a closed window back.
TEST_F(MainWindowMenusTest, TheTraysEntriesGoThroughTheWindowAndTheMenu) {
    int preferencesOpened = 0;
    hooks.openPreferences = [&] { ++preferencesOpened; };
    openWindow();
    menu = shell::installApplicationMenu(*window, services, hooks);
    StatusTrayActions actions = statusTrayActionsFor(services);
    int quits = 0;
    shell::connectTrayToWindow(actions, *window, *menu, [&] { ++quits; });

    actions.openPreferences();
    EXPECT_EQ(preferencesOpened, 0) << "signed out: a beep, as from the menu";
    // ...and the tray's entry says so: disabled, never enabled and idle.
    StatusItemSetting setting(services.groupDefaults);
    StatusTrayItem tray(setting, actions);
    auto preferencesEntry = [&]() -> QAction* {
        for (QAction* action : tray.menu()->actions()) {
            if (action->text() == QString::fromStdString(localized("status_item_preferences"))) return action;
        }
        return nullptr;
    };
    ASSERT_NE(preferencesEntry(), nullptr);
    // The first line says who is not there, not "0 of 0 files uploaded".
    const QString signedOutLine = QString::fromStdString(localized("status_item_signed_out"));
    tray.menuWillOpen();
    EXPECT_FALSE(preferencesEntry()->isEnabled()) << "an entry that does nothing while nobody is signed in";
    EXPECT_EQ(tray.menu()->actions().value(0)->text(), signedOutLine);
    tray.menuDidClose();

    addAccount("jo@example.com", standin::AccountUser{});
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && services.userManager->currentUserObjectID(); }));
    // The menus read who is signed in from memory, worked out off the main
    // thread after the sign-in.
    ASSERT_TRUE(pumpUntil([&] { return services.signedInFacts->current().signedIn; }));
    actions.openPreferences();
    EXPECT_EQ(preferencesOpened, 1);
    tray.menuWillOpen();
    EXPECT_TRUE(preferencesEntry()->isEnabled());
    EXPECT_NE(tray.menu()->actions().value(0)->text(), signedOutLine);
    EXPECT_FALSE(tray.menu()->actions().value(0)->text().isEmpty());
    tray.menuDidClose();

    services.groupDefaults->set(shell::MainWindow::kHasExplainedClosingKey, true);
    window->close();
    ASSERT_FALSE(window->isVisible());
    actions.openWindow();
    EXPECT_TRUE(window->isVisible());
    actions.quit();
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace tolvane::test

#include "main_window_menus_test.moc"
