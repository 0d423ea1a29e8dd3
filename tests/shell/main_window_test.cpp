// The main window as a user meets it, against the stand-in.
#include "main_window_fixture.h"

#include "core/string_helpers.h"

#include <QLabel>
#include "autoupload/auto_upload_folder.h"
#include <QSplitter>

#include "presentation/source_actions/signed_in_upload_account.h"
#include "shell/empty_view.h"
#include "shell/wait_sheet.h"
#include "shell/upload_auth_error_alert.h"
#include "presentation/wait_titles.h"
#include "autoupload/auto_upload_folder.h"

#include <fstream>

#include <thread>
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

// Counts the stored objects of one entity by fetching all of them on the context's own queue
// through performAndWait. The request filters by nothing but the entity, so the count covers every
// row of that kind in the context.
std::size_t countRows(TNManagedObjectContext& context, const EntityDescription& entity) {
    return context.performAndWait([&] { return context.fetch<ManagedObject>(FetchRequest(entity)).size(); });
}

TEST_F(MainWindowTest, ASuspendedAccountKeepsNoTokenAndTheSheetGoesBackToTheEmailScreenSayingWhy) {
    standin::AccountUser user;
    user.accountStatus = "Suspended";
    addAccount("sus@example.com", user);
    openWindow();
    signInThroughTheSheet("sus@example.com");
    // Waiting for the email screen first gives the answer time to arrive. Run before it, the token
    // and user checks below would pass without proving anything.
    ASSERT_TRUE(pumpUntil([&] { return loginView()->model().viewState().screen == LoginScreen::enterEmail; }));
    EXPECT_FALSE(TQNetworking::token()) << "no token was kept";
    EXPECT_FALSE(services.userManager->currentUserObjectID());
    ASSERT_NE(window->signInDialog(), nullptr);
    EXPECT_TRUE(window->signInDialog()->isVisible()) << "the sheet stays for another account";
    auto* alert = visibleAlert(window->signInDialog());
    ASSERT_NE(alert, nullptr) << "the reason is shown";
    // Title and informative text are joined with a space, so the localized reason is found
    // whichever of the two carries it.
    const auto shown = (alert->text() + " " + alert->informativeText()).toStdString();
    EXPECT_NE(shown.find(localized("login_account_suspended")), std::string::npos) << shown;
}

TEST_F(MainWindowTest, SigningInMirrorsTheGalleriesBehindTheWaitSheetAndSigningOutBringsTheSheetBack) {
    const auto root = addAccount("jo@example.com", standin::AccountUser{});
    accountArea->addNode(root, "Trips", "Album");
    openWindow();
    signInThroughTheSheet("jo@example.com");
    // A current user appears only once the account has been checked, so the token check after this
    // wait covers a finished sign-in.
    ASSERT_TRUE(pumpUntil([&] { return services.userManager->currentUserObjectID().has_value(); }));
    EXPECT_TRUE(TQNetworking::token()) << "the token is kept after the account was checked";
    // The sign-in sheet closes first; the wait sheet that covers the mirroring may still be up, so
    // the next line waits for it separately.
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; })) << "the sheet closes";
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr; }));
    // gtest evaluates the streamed message only when the assertion fails, which is exactly when an
    // alert exists, so reading its text there cannot touch a null pointer.
    ASSERT_EQ(visibleAlert(window.get()), nullptr) << visibleAlert(window.get())->text().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return siteRows() > 0; }));
    EXPECT_GE(countRows(*services.dataManager->mainContext(), Folder::entityDescription()), 1u);

    // The sign-out comes from the user manager, not the window. The window must still notice it,
    // bring the sheet back and drop the rows.
    services.userManager->logout();
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr && window->signInDialog()->isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return siteRows() == 0; })) << "the account's rows go with it";
}

// Nothing of one session may spoil the next: a user who signs out and in
// again, several times in one run, reaches the password screen each time
// and ends signed in.
TEST_F(MainWindowTest, SigningOutAndInAgainSeveralTimesInOneRunWorksEveryTime) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    // Four full rounds. SCOPED_TRACE tags any failure with its round, so a failure that appears
    // only on a later round is easy to tell apart.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("sign-in " + std::to_string(round));
        // ASSERT_NO_FATAL_FAILURE ends the test when an assertion inside the helper failed, rather
        // than carrying on with a half-finished sign-in.
        ASSERT_NO_FATAL_FAILURE(signInThroughTheSheet("jo@example.com"));
        ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));
        EXPECT_TRUE(services.userManager->currentUserObjectID());
        EXPECT_TRUE(TQNetworking::token());

        services.userManager->logout();
        ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr && window->signInDialog()->isVisible(); }));
        // Waiting until the token is gone means each round starts signed out for real, not just
        // with the sheet shown.
        ASSERT_TRUE(pumpUntil([&] { return !TQNetworking::token(); })) << "signing out removes the token";
    }
    EXPECT_EQ(signinArea->accessTokensIssued().size(), 4u);
}

TEST_F(MainWindowTest, AFailedRefreshShowsItsAlert) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));
    // Work left over from the sign-in runs before the failures are scripted, so those failures
    // meet the refresh started below.
    pump();
    // Both account reads answer 500 for several requests in a row, so retries made inside the
    // refresh fail as well.
    accountArea->failNext("/api/v2!authuser", standin::ScriptedFailure::status(500), std::nullopt, 5);
    accountArea->failNext("/api/v2/permissions", standin::ScriptedFailure::status(500), std::nullopt, 5);
    // With true, the wait sheet is up at once, before any event is pumped, as the next assertion
    // checks.
    window->refreshContent(true);
    ASSERT_NE(window->waitSheet(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) != nullptr; }));
    EXPECT_EQ(visibleAlert(window.get())->text().toStdString(), localized("refresh_nodes_error"));
    EXPECT_EQ(window->waitSheet(), nullptr) << "the wait sheet ended first";
}

// The service fails the account's refresh at sign-in: the window says the
// folders and galleries could not be loaded and lists none. When the
// service is back, the refresh the automatic uploads ask for again
// (autoupload/site_load_retry.h) loads them: the alert goes and the list
// fills, without another sign-in or a restart.
TEST_F(MainWindowTest, ASiteLoadedAfterAFailedRefreshReplacesTheFailure) {
    const auto root = addAccount("jo@example.com", standin::AccountUser{});
    accountArea->addNode(root, "Trips", "Album");
    // Only the permissions read fails, and only while the scripted failures last, so the sign-in
    // itself succeeds but its refresh of the site does not.
    accountArea->failNext("/api/v2/permissions", standin::ScriptedFailure::status(500), std::nullopt, 5);
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) != nullptr; }));
    ASSERT_EQ(visibleAlert(window.get())->text().toStdString(), localized("refresh_nodes_error"));
    // Right after the failure the list holds no site rows.
    EXPECT_EQ(siteRows(), 0);

    // The service is back: a refresh not of the window's loads the site
    // (tried again while the scripted failures last, as the retry does).
    bool loaded = false;
    // The retry is held in a std::function so the lambda can call itself through the reference.
    // Each answer is moved to the main queue, and a failure starts another refresh until the
    // scripted failures run out. Capturing by reference holds because pumpUntil keeps this frame
    // alive until loaded is set.
    std::function<void()> retry = [&] {
        services.userManager->refreshUserData([&](std::optional<UserDataRefreshError> error) {
            // Only a bool taken from the optional error is carried into the queued task.
            mainQueue().async([&, failed = error.has_value()] {
                if (failed) {
                    retry();
                } else {
                    loaded = true;
                }
            });
        });
    };
    retry();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    // The same refresh that succeeded must clear the earlier alert and fill the list, with no
    // action from the window.
    EXPECT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) == nullptr; })) << "the failure is still said";
    EXPECT_TRUE(pumpUntil([&] { return siteRows() > 0; })) << "the list stays empty";
}

// With nobody signed in, a refresh asks for nothing and opens no wait sheet. The sign-in sheet
// appears instead.
TEST_F(MainWindowTest, WithoutAnAccountNoRefreshAndNoWaitSheet) {
    openWindow();
    window->refreshContent(true);
    EXPECT_EQ(window->waitSheet(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr; })) << "the sign-in sheet is up";
    EXPECT_EQ(window->signInDialog()->size(), QSize(600, 450));
    // Either application-modal or window-modal counts, since both keep the window behind the sheet
    // from taking input.
    EXPECT_TRUE(window->signInDialog()->isModal() || window->signInDialog()->windowModality() == Qt::WindowModal);
}

TEST_F(MainWindowTest, TheFrameAndTheSplitterAreRestoredInTheNextRun) {
    openWindow();
    window->resize(777, 505);
    // The splitter may adjust the 300/477 request for its handle and minimum widths, so the
    // expected value is what it reports after the pump, not the request.
    window->splitter()->setSizes({300, 477});
    pump();
    const auto sizes = window->splitter()->sizes();
    window->close();
    // The next window is built from scratch, so only what the first one stored as it closed can
    // bring back 777×505 and those splitter sizes.
    window.reset();
    openWindow();
    EXPECT_EQ(window->size(), QSize(777, 505));
    EXPECT_EQ(window->splitter()->sizes(), sizes);
}

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

TEST_F(MainWindowTest, RefusedUploadCredentialsGiveOneAlertWhoseDismissalSignsOut) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    // The reaction is attached before the sign-in, so it is already listening when the refusals
    // are posted.
    shell::UploadAuthErrorAlert reaction(window.get(), services.userManager);
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));

    // Both upload roads refuse at once, one posting from another thread.
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError);
    // The second post comes from a worker thread and is joined before continuing, so all three
    // posts are in before the pump that delivers them.
    std::thread([] { NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError); }).join();
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError);
    pump();
    int shown = 0;
    // Every visible message box under the window is counted. A second alert opened for a later
    // post would make this 2.
    for (auto* box : window->findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1) << "one alert while one is up";
    EXPECT_TRUE(services.userManager->currentUserObjectID()) << "still signed in until it is dismissed";

    // Return dismisses the alert, and that dismissal is what signs the user out, so the sheet,
    // token and user checks below follow from it.
    QTest::keyClick(visibleAlert(window.get()), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr && window->signInDialog()->isVisible(); }));
    EXPECT_FALSE(services.userManager->currentUserObjectID());
    EXPECT_FALSE(TQNetworking::token());
    EXPECT_EQ(visibleAlert(window.get()), nullptr);
}

// A watched folder classifies its files against the signed-in account, so
// the services must tell its scans who that is.
TEST_F(MainWindowTest, AWatchedFolderListsItsFilesOnlyWhileSomeoneIsSignedIn) {
    addAccount("jo@example.com", standin::AccountUser{});
    std::filesystem::create_directories(dir.path() / "Pictures");
    // A small file with an image name gives the watched folder exactly one candidate to list.
    std::ofstream(dir.path() / "Pictures" / "beach.jpg") << "\xFF\xD8\xFF\xD9";
    auto folder = AutoUploadFolder::make(dir.path() / "Pictures");
    // With nobody signed in, the folder's scan has no account to classify against and lists
    // nothing.
    EXPECT_TRUE(folder->contents().empty()) << "nobody signed in: nothing is listed";

    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return services.userManager->currentUserObjectID().has_value(); }));
    // Once a user is current, the same folder object lists its one file on the next read, with no
    // new scan set up by the test.
    const auto listed = folder->contents();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front()->url().filename(), "beach.jpg");

    services.userManager->logout();
    pump();
    // Signing out takes the account back from the scans, so the folder lists nothing again.
    EXPECT_TRUE(folder->contents().empty()) << "signed out: nothing is listed";
}

TEST_F(MainWindowTest, EveryRefreshReadsTheAccountsUploadLimitsAfresh) {
    const auto limitsRequests = [&] {
        std::size_t count = 0;
        for (const auto& request : standin.server().requests()) {
            count += request.path.ends_with("!uploadlimits") ? 1 : 0;
        }
        return count;
    };
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return limitsRequests() >= 1; })) << "the sign-in's refresh read the limits";
    // The drops' account reads the limits after the sign-in too; let it end.
    ASSERT_TRUE(pumpUntil([&] { return !window->uploadAccount()->isLoading(); }));
    pump();
    // Baseline for the refresh: the sign-in's reads are all in by now.
    const auto before = limitsRequests();
    window->refreshContent(true);
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && !window->uploadAccount()->isLoading(); }));
    // The window and the drops' account each ask after a refresh.
    EXPECT_EQ(limitsRequests(), before + 1) << "read afresh, and once";
}

TEST_F(MainWindowTest, ACompromisedPasswordIsToldAfterSigningIn) {
    addAccount("jo@example.com", standin::AccountUser{}, true);
    openWindow();
    signInThroughTheSheet("jo@example.com");
    // The alert comes after the sheet has closed, and the user stays signed in behind it.
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && visibleAlert(window.get()) != nullptr; }));
    EXPECT_EQ(visibleAlert(window.get())->informativeText().toStdString(), localized("login_password_compromised"));
    EXPECT_TRUE(services.userManager->currentUserObjectID());
}

TEST_F(MainWindowTest, TheWaitSheetRotatesItsSubtitleAfterEightSecondsThenEveryThree) {
    openWindow();
    // A titled sheet with the refresh's alternate subtitles, driven by the test's clock, not real
    // time.
    shell::WaitSheet sheet(QString("Waiting"), WaitTitles::refreshAlternateTitles(), window.get());
    sheet.open();
    EXPECT_EQ(sheet.titleLabel()->text(), "Waiting");
    clock.advanceSeconds(5);
    pump();
    // 5 s plus 2.9 s is 7.9 s, still short of the 8 s before the first subtitle.
    clock.advanceSeconds(2.9);
    pump();
    EXPECT_TRUE(sheet.subtitleLabel()->isHidden()) << "nothing before 8 s";
    // The extra 0.1 s reaches 8.0 s exactly, and the subtitle must now show.
    clock.advanceSeconds(0.1);
    pump();
    ASSERT_FALSE(sheet.subtitleLabel()->isHidden());
    QString previous = sheet.subtitleLabel()->text();
    // Ten rotations in a row: after 2.9 s the text is unchanged, after one more 0.1 s (3.0 s) it
    // must differ from the last one.
    for (int i = 0; i < 10; ++i) {
        clock.advanceSeconds(2.9);
        pump();
        EXPECT_EQ(sheet.subtitleLabel()->text(), previous) << "not before 3 s";
        clock.advanceSeconds(0.1);
        pump();
        EXPECT_NE(sheet.subtitleLabel()->text(), previous);
        previous = sheet.subtitleLabel()->text();
    }
    // A sheet with no title and an empty list hides its title and never shows a subtitle, even
    // after 60 s.
    shell::WaitSheet untitled(std::nullopt, {}, window.get());
    EXPECT_TRUE(untitled.titleLabel()->isHidden());
    clock.advanceSeconds(60);
    pump();
    EXPECT_TRUE(untitled.subtitleLabel()->isHidden()) << "no list, no rotation";
}

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

// The standard limits with the RAW kind taking no file type (an account
// without the RAW storage product).
nlohmann::json limitsWithoutRaw(const std::string& username) {
    // Copies the standard limits and empties the accepted file types of each entry whose Type is
    // "RAW". The other entries stay as they were, and a response without a RAW entry comes back
    // unchanged.
    auto response = standin::standardUploadLimitsResponse(username);
    for (auto& limit : response["UserUploadLimits"]) {
        if (limit["Type"] == "RAW") limit["AcceptedFileTypes"] = nlohmann::json::array();
    }
    return response;
}

TEST_F(MainWindowTest, WhetherTheAccountTakesRawIsReadAgainAfterEachSignInAndRefresh) {
    addAccount("jo@example.com", standin::AccountUser{});
    ASSERT_TRUE(limitsArea);
    limitsArea->setUploadLimitsResponse("jo", limitsWithoutRaw("jo"));
    openWindow();
    // The value is optional; EXPECT_FALSE passes here because it is empty before sign-in, not
    // because it holds false.
    EXPECT_FALSE(window->userSubscribesToVault()) << "nobody is signed in yet";
    EXPECT_FALSE(window->sourceList()->allowsRawUploading());

    signInThroughTheSheet("jo@example.com");
    // Waiting for a value, not for true, separates "read and refused" from "not read yet".
    ASSERT_TRUE(pumpUntil([&] { return window->userSubscribesToVault().has_value(); })) << "read after the sign-in";
    EXPECT_FALSE(*window->userSubscribesToVault());
    EXPECT_FALSE(window->sourceList()->allowsRawUploading());
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr; }));

    // The account takes RAW files from now on: the next refresh sees it.
    limitsArea->setUploadLimitsResponse("jo", standin::standardUploadLimitsResponse("jo"));
    window->refreshContent(false);
    ASSERT_TRUE(pumpUntil([&] { return window->sourceList()->allowsRawUploading(); })) << "read after the refresh";
    // The optional compares equal to true only when it holds a value and that value is true.
    EXPECT_EQ(window->userSubscribesToVault(), true);

    services.userManager->logout();
    // Sign-out empties the optional again, so the next account starts with no answer instead of
    // this one's.
    ASSERT_TRUE(pumpUntil([&] { return !window->userSubscribesToVault().has_value(); }));
    EXPECT_FALSE(window->sourceList()->allowsRawUploading()) << "nothing carried over to the next account";
}

TEST_F(MainWindowTest, TheChosenItemDecidesTheContentPane) {
    const auto root = addAccount("jo@example.com", standin::AccountUser{});
    // Root, then folder "Trips", then album "Rome"; the list is expected to show the one top-level
    // row, Trips.
    const auto trips = accountArea->addNode(root, "Trips", "Folder");
    accountArea->addNode(trips, "Rome", "Album");
    const auto watchedPath = dir.path() / "Camera";
    std::filesystem::create_directories(watchedPath);
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && siteRows() == 1; }));
    services.folderManager->add(AutoUploadFolder::make(watchedPath));
    pump();
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    // Trips is the first child of the manual-upload top-level item. It is expanded so that Rome's
    // row is loaded under it.
    const auto tripsRow = model->index(0, 0, model->indexForItem(TopLevelItem::manualUpload));
    list->expand(tripsRow);
    const auto romeRow = model->index(0, 0, tripsRow);
    ASSERT_EQ(romeRow.data().toString(), "Rome");
    // "autoUploadFolderAdded" chose the new watched folder.
    ASSERT_TRUE(list->selectedItem() && std::holds_alternative<WatchedFolderItem>(*list->selectedItem()));
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::waitingForFiles);
    EXPECT_FALSE(window->contentPaneAcceptsDrops());

    list->setSelectedItem(*model->itemForIndex(romeRow));
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::emptyUploadQueue);
    EXPECT_EQ(window->emptyView()->state().galleryName, "Rome");
    EXPECT_TRUE(window->contentPaneAcceptsDrops());

    list->setSelectedItem(*model->itemForIndex(tripsRow));
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::noSelection) << "a site folder has no pane";
    EXPECT_FALSE(window->contentPaneAcceptsDrops());

    // The last watched folder removed while its pane shows: the pane goes.
    const auto watched = services.folderManager->folders().front();
    list->setSelectedItem(WatchedFolderItem{watched});
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::waitingForFiles);
    // Removing the folder whose pane is showing clears the selection, and the pane falls back to
    // showing nothing chosen.
    services.folderManager->remove(watched);
    pump();
    EXPECT_FALSE(list->selectedItem());
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::noSelection);
}

}  // namespace
}  // namespace tolvane::test

#include "shell/store_not_saved_alert.h"

namespace tolvane::test {
namespace {

TEST_F(MainWindowTest, AnUnsavedUploadListIsSaidInOneAlertNamingTheFileAndTheError) {
    openWindow();
    // The alert is given the store's path so it can name the file in its text.
    shell::StoreNotSavedAlert reaction(window.get(), "/home/jo/.local/share/tolvane/Tolvane.sqlite");
    // Several failed saves, one from another thread, while the alert is up.
    const UserInfo diskFull{{UploadNotificationKey::error, std::string("database or disk is full")}};
    NotificationCenter::defaultCenter().post(UploadNotification::uploadStoreNotSaved, nullptr, diskFull);
    // The worker thread's post is joined before the pump, so both failures are waiting together
    // while one alert opens.
    std::thread([&] {
        NotificationCenter::defaultCenter().post(UploadNotification::uploadStoreNotSaved, nullptr, diskFull);
    }).join();
    pump();
    int shown = 0;
    for (auto* box : window->findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1) << "one alert while one is up";
    auto* alert = visibleAlert(window.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().contains("/home/jo/.local/share/tolvane/Tolvane.sqlite"));
    EXPECT_TRUE(alert->informativeText().contains("database or disk is full"));

    // After Return closes the alert, the next failure must open a new one: only one at a time, but
    // never more than one.
    QTest::keyClick(alert, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) == nullptr; }));
    // A later failure is said again.
    NotificationCenter::defaultCenter().post(UploadNotification::uploadStoreNotSaved, nullptr, diskFull);
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) != nullptr; }));
}

}  // namespace
}  // namespace tolvane::test
