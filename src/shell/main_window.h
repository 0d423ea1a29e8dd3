#pragma once
// The main window and its content: the source list on the left, the chosen
// item's upload pane on the right (its sources come from the factories the
// window is given; without them the pane's empty view: a gallery's empty
// queue, a watched folder waiting for files, nothing for a site folder),
// in a splitter whose sizes, like the window's frame, are
// kept between runs. Whether the account may upload RAW files is read
// from its upload limits after the window opens, after each sign-in and
// after each refresh, so another account or a changed plan is seen; the
// RAW storage product is offered once per run when a watched folder holds
// RAW files the account does not take. It hosts every
// sheet: the sign-in sheet while nobody is signed in, the wait sheet while
// the account is refreshed, and the alerts about both.
//
// Sign-in road: sheet -> credential checked with the service, then stored
// (SignInVerification) -> "UserLoggedInNotification" -> sheet closed ->
// refresh behind the wait sheet -> source list reloaded. A definite refusal
// of the account sends the sheet back to its e-mail screen with the reason.
// Sign-out road: "UserLoggedOutNotification" -> any sheet closed -> sign-in
// sheet. A signed-out window always offers sign-in: the sheet refuses
// Escape and the window manager's close, and comes back if hidden anyway.
// Who is signed in is known once the session's token has been read off the
// main thread (the keyring may prompt or never answer); the window shows
// and answers meanwhile, and then offers the sign-in sheet or refreshes the
// account, at the earliest 0.25 s after it is made (with the wait sheet
// when no tree is stored yet), and again in the background when it becomes
// active at least 600 s after the last refresh. A keyring that cannot be
// read is said in an alert: this session keeps a new sign-in in memory and
// the next start asks again. Start-up's alerts wait for that decision, so
// they open after the sheet, on top of it.
//
// Closing the window only hides it: uploads and watched folders go on, and
// the tray's Open, the menu and a second start bring it back. Without a
// tray item to come back through, the first close says so, once. The frame
// and splitter are saved on every way out: close, quit, the end of the
// desktop session.
//
// The source list's drops and row menus are wired here (the list itself
// knows nothing of uploads): drags go to a SourceListDropController, row
// menus come from buildSourceMenu over SourceActions, and every upload or
// new watched folder starts on the UploadRoads, whose choosers and alerts
// are sheets of this window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include "presentation/application_services.h"
#include "presentation/source_item.h"
#include "presentation/sign_in_verification.h"
#include "presentation/window_refresh_policy.h"
#include "platform/timer.h"
#include "shell/sign_in_dialog.h"
#include "shell/sign_in_sheet.h"
#include "shell/upload_pane/upload_pane_factories.h"
#include "shell/wait_sheet.h"

class QSplitter;

namespace tolvane {
class FolderImport;
class SignedInUploadAccount;
class SourceActions;
class SourceActionsDelegate;
class UploadRoads;
}  // namespace tolvane

namespace tolvane::shell {

class EmptyView;
class FolderChooser;
class QtThumbnailProvider;
class SourceListDropController;
class SourceListView;
class WindowUploadHost;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* frameKey = "NSWindow Frame Tolvane_MainWindow";
    static constexpr const char* kStorageOfferSuppressedKey = "userSuppressedVaultUpsellAlert";
    static constexpr const char* kStorageProductPath = "/features/raw-photo-storage-management";
    static constexpr const char* kHasExplainedClosingKey = "MainWindow.hasExplainedClosing";
    static constexpr const char* splitterKey = "NSSplitView Subview Frames MainWindowViewController_splitView";

    MainWindow(ApplicationServices services, SignInSheetFactory sheetFactory, QWidget* parent = nullptr);
    ~MainWindow() override;

signals:
    // The stored sign-in has been read (at start, or again after Try Again):
    // who is signed in may have changed for everything that shows it.
    void signInRead();

public:

    void showLoginSheet();
    // The sheet now, not after the first paint, when nobody is signed in
    // (nothing while the session's token is still being read).
    void showLoginSheetIfSignedOut();
    // What start-up tells the user (a missing key, the launch-at-login
    // offer) goes on top of the sign-in sheet, as its child, painted and
    // focused; an alert made before the window knows whether to offer the
    // sheet waits, hidden, and opens after it, so nothing maps over the
    // alert; and one at a time, each after the one before is answered
    // (main_window_start_up_alerts.cpp).
    QMessageBox* showStartUpAlert(const QString& message, const QString& informative);
    QMessageBox* askStartUpQuestion(const QString& message, const QString& informative, const QString& first,
                                    const QString& second, std::function<void(bool first)> answered);
    // Where an alert about the window goes: the sign-in sheet while it is
    // up, else the window.
    QWidget* alertParent();
    void openPendingStartUpAlerts();
    void openStartUpAlert(QMessageBox* box);
    QMessageBox* holdUntilSignInOffered(QMessageBox* box);
    // Quit's keys on a window-modal dialog, which the window's shortcuts do
    // not reach: they act as the menu's Quit does.
    void giveQuitKeys(QWidget* modal);
    // Whether the tray item is there to bring the window back (empty: no).
    void setTrayShown(std::function<bool()> trayShown) { trayShown_ = std::move(trayShown); }
    // The window's frame and splitter, for the next start.
    void saveFrame();
    void refreshContent(bool showWaitSheet);
    void reloadSourceList();
    // A refresh loaded the account: the list shows it, and the alert that
    // said it could not be loaded goes.
    void accountRefreshed();
    // The empty pane's words for the list as it is: "nothing yet" only for a
    // signed-in account whose tree was read and holds no row.
    void showSourceListState();
    // Asks the upload limits of whoever is signed in (off the main thread)
    // and sets the source list's RAW flag and the storage offer's flag from
    // the answer, on the main queue.
    void updateRawUploadingAllowed();
    // The RAW storage product's offer, when everything says so.
    void showStorageOfferIfNeeded();
    // The source list chose an item: the right side shows its pane.
    void sourceListDidSelect(const SourceItem& item, TopLevelItem section);
    // An item was removed or emptied: its pane goes when it is the one shown.
    void sourceListDidClear(const SourceItem& item, TopLevelItem section);
    // Creating a gallery or folder through the node settings form, and
    // importing local folders as galleries; no parent means the account's
    // root folder (main_window_node_creation.cpp).
    void beginNodeCreation(NodeType type, const std::optional<FolderItem>& parent);
    void beginFolderImport(const std::optional<FolderItem>& parent);
    // The account section's add button: "New Gallery…" and "New Folder…" in
    // the account's root folder, at the cursor.
    void showCreateMenu();
    // Imports local folders as galleries behind the wait sheet (the chooser
    // and folders dropped on the list end here).
    void importFolders(std::vector<std::filesystem::path> folders, const std::optional<FolderItem>& parent);

    // The upload pane's sources, status bar and tile menus
    // (main_window_upload_pane.cpp). Applies from the next selection.
    void setUploadPaneFactories(UploadPaneFactories factories);
    UploadPane* uploadPane() const { return uploadPane_; }

    // For tests and screenshots.
    QDialog* signInDialog() const { return signInDialog_; }
    // The note of the first close without a tray, while it is up.
    QMessageBox* closingNote() const { return closingNote_; }
    SignInSheet* signInSheet() const { return signInSheet_.get(); }
    WaitSheet* waitSheet() const { return waitSheet_; }
    SourceListView* sourceList() const { return sourceList_; }
    QDialog* nodeFormDialog() const { return nodeFormDialog_; }
    QMenu* createMenu() const { return createMenu_; }
    QFileDialog* importChooser() const;
    bool isImportingFolders() const { return folderImport_ != nullptr; }
    UploadRoads* uploadRoads() const { return roads_.get(); }
    SourceActions* sourceActions() const { return actions_.get(); }
    SourceListDropController* dropController() const { return dropController_.get(); }
    SignedInUploadAccount* uploadAccount() const { return uploadAccount_.get(); }
    // Nothing until the limits answered (and after a sign-out).
    std::optional<bool> userSubscribesToVault() const { return userSubscribesToVault_; }
    // Whether the latest question of the account's limits has its answer
    // (equal questions share one exchange, so the service may see fewer).
    bool limitsAnswered() const { return answeredLimitsGeneration_ == limitsGeneration_; }
    // True for a gallery's pane, false for a watched folder's and for none.
    bool contentPaneAcceptsDrops() const { return contentAcceptsDrops_; }
    EmptyView* emptyView() const { return emptyView_; }
    QSplitter* splitter() const { return splitter_; }
    // Where the user is told things after sign-in (the compromised password)
    // or about a failed refresh: the alert that is up, if any.
    QWidget* currentAlert() const { return currentAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void handleLoginCompleted(const OAuthCredential& credential, const std::vector<TQLoginWarning>& warnings);
    void loginFinished(const SignInOutcome& outcome);
    void userLoggedIn();
    void userLoggedOut();
    // The session's token was read (or the keyring failed): the window may
    // now decide between the sign-in sheet and the first refresh.
    void credentialKnown(const SecretOutcome<std::optional<OAuthCredential>>& outcome);
    // Reads the session's token off the main thread; credentialKnown follows.
    void loadCredential();
    // What the keyring's answer means to the person, said once per answer
    // (main_window_keyring_alerts.cpp).
    void sayKeyringOutcome(const SecretOutcome<std::optional<OAuthCredential>>& outcome);
    // Try Again on the not-answering or locked alert: the keyring is asked
    // once more.
    void retryKeyring();
    // A locked keyring at start: Try Again, or a sign-in for this session.
    void offerUnlockedKeyring();
    // The keyring refused to keep the installation identifier: said once,
    // as a start-up alert (after the one up, if any).
    void listenForIdentifierNotSaved();
    void sayIdentifierNotSaved(SecretStoreErrorCode reason);
    // A notice held until the sign-in's outcome was known, said or dropped now.
    void sayIdentifierNotSavedMeanwhile();
    void offerSignInIfSignedOut();
    void firstRefreshIfReady();
    void endSheets();
    void closeSignInSheet();
    void restoreFrame();
    bool shouldExplainClosing() const;
    void explainClosing();
    void openPage(const char* path);
    // Drops, row menus and the sections' add buttons (main_window_source_actions.cpp).
    void wireSourceListActions();
    // The end of a creation or an import (main_window_node_creation.cpp).
    void closeWaitSheet();
    void showNewRow(const ObjectID& parent, const SourceItem& row);
    // Shows the item's source in the pane; false when no factory made one
    // (main_window_upload_pane.cpp).
    bool showInUploadPane(const SourceItem& item);
    void clearUploadPane();

    ApplicationServices services_;
    SignInSheetFactory sheetFactory_;
    std::shared_ptr<SignInVerification> signIn_;
    WindowRefreshPolicy refreshPolicy_;
    QSplitter* splitter_ = nullptr;
    SourceListView* sourceList_ = nullptr;
    std::optional<SourceItem> shownItem_;  // whose pane the right side shows
    bool contentAcceptsDrops_ = false;
    std::optional<bool> userSubscribesToVault_;
    bool hasShownStorageOffer_ = false;
    std::uint64_t limitsGeneration_ = 0;  // a later question wins over an earlier answer
    std::uint64_t answeredLimitsGeneration_ = 0;
    EmptyView* emptyView_ = nullptr;  // the pane's
    UploadPane* uploadPane_ = nullptr;
    UploadPaneFactories paneFactories_;
    std::shared_ptr<QtThumbnailProvider> thumbnails_;
    QPointer<SignInDialog> signInDialog_;
    std::unique_ptr<SignInSheet> signInSheet_;
    QPointer<WaitSheet> waitSheet_;
    QPointer<QWidget> currentAlert_;
    QPointer<QMessageBox> closingNote_;
    std::function<bool()> trayShown_;
    std::unique_ptr<Timer> firstRefresh_;
    ScopedObserver loggedInObserver_;
    ScopedObserver loggedOutObserver_;
    // Any refresh of the account that loaded it (the window's own, or one
    // the automatic uploads asked for again after the service was away).
    ScopedObserver accountRefreshedObserver_;
    // The alert that said the account's folders and galleries could not be
    // loaded: it goes once they are.
    QPointer<QWidget> refreshFailedAlert_;
    // The window's last refresh of the account failed: the source list shows
    // what was read before it, or nothing.
    bool siteLoadFailed_ = false;
    std::shared_ptr<SignedInUploadAccount> uploadAccount_;
    std::shared_ptr<WindowUploadHost> uploadHost_;
    std::shared_ptr<UploadRoads> roads_;
    std::shared_ptr<SourceActionsDelegate> actionsDelegate_;
    std::unique_ptr<SourceActions> actions_;
    std::unique_ptr<SourceListDropController> dropController_;
    ScopedObserver mediaChooserObserver_;
    QPointer<QDialog> nodeFormDialog_;
    QPointer<QMenu> createMenu_;
    QPointer<FolderChooser> importChooser_;  // kept between openings
    std::shared_ptr<FolderImport> folderImport_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool shownOnce_ = false;
    bool credentialKnown_ = false;   // the session's token has been read
    // The keyring came back locked for the sign-in this run: its alert (with
    // Try Again) says the one cause, the identifier's notice would say it twice.
    bool keyringSaidLocked_ = false;
    // The identifier's notice told before the sign-in's outcome was known.
    std::optional<SecretStoreErrorCode> identifierNotSavedUnsaid_;
    bool signInOffered_ = false;     // the first look at who is signed in happened
    std::vector<QPointer<QMessageBox>> pendingStartUpAlerts_;  // waiting for that look, or for the one up
    QPointer<QMessageBox> shownStartUpAlert_;                   // the start-up alert up now
    bool firstRefreshDue_ = false;   // the first refresh's quarter second has passed
    bool firstRefreshDone_ = false;
};

}  // namespace tolvane::shell
