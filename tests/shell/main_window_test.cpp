// The main window as a user meets it, against the stand-in.
#include "main_window_fixture.h"

#include "core/string_helpers.h"

#include <QListWidget>
#include <QSplitter>

#include "shell/empty_view.h"
#include "shell/wait_sheet.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

std::size_t countRows(TNManagedObjectContext& context, const EntityDescription& entity) {
    return context.performAndWait([&] { return context.fetch<ManagedObject>(FetchRequest(entity)).size(); });
}

TEST_F(MainWindowTest, ASuspendedAccountKeepsNoTokenAndTheSheetGoesBackToTheEmailScreenSayingWhy) {
    standin::AccountUser user;
    user.accountStatus = "Suspended";
    addAccount("sus@example.com", user);
    openWindow();
    signInThroughTheSheet("sus@example.com");
    ASSERT_TRUE(pumpUntil([&] { return loginView()->model().viewState().screen == LoginScreen::enterEmail; }));
    EXPECT_FALSE(TQNetworking::token()) << "no token was kept";
    EXPECT_FALSE(services.userManager->currentUserObjectID());
    ASSERT_NE(window->signInDialog(), nullptr);
    EXPECT_TRUE(window->signInDialog()->isVisible()) << "the sheet stays for another account";
    auto* alert = visibleAlert(window->signInDialog());
    ASSERT_NE(alert, nullptr) << "the reason is shown";
    const auto shown = (alert->text() + " " + alert->informativeText()).toStdString();
    EXPECT_NE(shown.find(localized("login_account_suspended")), std::string::npos) << shown;
}

TEST_F(MainWindowTest, SigningInMirrorsTheGalleriesBehindTheWaitSheetAndSigningOutBringsTheSheetBack) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return services.userManager->currentUserObjectID().has_value(); }));
    EXPECT_TRUE(TQNetworking::token()) << "the token is kept after the account was checked";
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr; })) << "the sheet closes";
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr; }));
    ASSERT_EQ(visibleAlert(window.get()), nullptr) << visibleAlert(window.get())->text().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return window->sourceList()->count() > 0; }));
    EXPECT_GE(countRows(*services.dataManager->mainContext(), Folder::entityDescription()), 1u);

    services.userManager->logout();
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr && window->signInDialog()->isVisible(); }));
    EXPECT_EQ(window->sourceList()->count(), 0);
}

TEST_F(MainWindowTest, AFailedRefreshShowsItsAlert) {
    addAccount("jo@example.com", standin::AccountUser{});
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() == nullptr && window->waitSheet() == nullptr; }));
    pump();
    accountArea->failNext("/api/v2!authuser", standin::ScriptedFailure::status(500), std::nullopt, 5);
    accountArea->failNext("/api/v2/permissions", standin::ScriptedFailure::status(500), std::nullopt, 5);
    window->refreshContent(true);
    ASSERT_NE(window->waitSheet(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert(window.get()) != nullptr; }));
    EXPECT_EQ(visibleAlert(window.get())->text().toStdString(), localized("refresh_nodes_error"));
    EXPECT_EQ(window->waitSheet(), nullptr) << "the wait sheet ended first";
}

TEST_F(MainWindowTest, WithoutAnAccountNoRefreshAndNoWaitSheet) {
    openWindow();
    window->refreshContent(true);
    EXPECT_EQ(window->waitSheet(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->signInDialog() != nullptr; })) << "the sign-in sheet is up";
    EXPECT_EQ(window->signInDialog()->size(), QSize(600, 450));
    EXPECT_TRUE(window->signInDialog()->isModal() || window->signInDialog()->windowModality() == Qt::WindowModal);
}

TEST_F(MainWindowTest, TheFrameAndTheSplitterAreRestoredInTheNextRun) {
    openWindow();
    window->resize(777, 505);
    window->splitter()->setSizes({300, 477});
    pump();
    const auto sizes = window->splitter()->sizes();
    window->close();
    window.reset();
    openWindow();
    EXPECT_EQ(window->size(), QSize(777, 505));
    EXPECT_EQ(window->splitter()->sizes(), sizes);
}

}  // namespace
}  // namespace tolvane::test
