#pragma once
// The main window and its content: the source list on the left, the empty
// view (until the upload pane exists) on the right, in a splitter whose
// sizes, like the window's frame, are kept between runs. It hosts every
// sheet: the sign-in sheet while nobody is signed in, the wait sheet while
// the account is refreshed, and the alerts about both.
//
// Sign-in road: sheet -> credential checked with the service, then stored
// (SignInVerification) -> "UserLoggedInNotification" -> sheet closed ->
// refresh behind the wait sheet -> source list reloaded. A definite refusal
// of the account sends the sheet back to its e-mail screen with the reason.
// Sign-out road: "UserLoggedOutNotification" -> any sheet closed -> sign-in
// sheet. The window refreshes the account 0.25 s after it is made (with the
// wait sheet when no tree is stored yet) and again in the background when
// it becomes active at least 600 s after the last refresh.

#include <memory>
#include <optional>

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include "application/application_services.h"
#include "application/sign_in_verification.h"
#include "application/window_refresh_policy.h"
#include "platform/timer.h"
#include "shell/sign_in_sheet.h"
#include "shell/wait_sheet.h"

class QListWidget;
class QSplitter;

namespace tolvane::shell {

class EmptyView;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* frameKey = "NSWindow Frame Tolvane_MainWindow";
    static constexpr const char* splitterKey = "NSSplitView Subview Frames MainWindowViewController_splitView";

    MainWindow(ApplicationServices services, SignInSheetFactory sheetFactory, QWidget* parent = nullptr);
    ~MainWindow() override;

    void showLoginSheet();
    void refreshContent(bool showWaitSheet);
    void reloadSourceList();

    // For tests and screenshots.
    QDialog* signInDialog() const { return signInDialog_; }
    SignInSheet* signInSheet() const { return signInSheet_.get(); }
    WaitSheet* waitSheet() const { return waitSheet_; }
    QListWidget* sourceList() const { return sourceList_; }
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
    void endSheets();
    void closeSignInSheet();
    void restoreFrame();
    void saveFrame();
    void openPage(const char* path);

    ApplicationServices services_;
    SignInSheetFactory sheetFactory_;
    std::shared_ptr<SignInVerification> signIn_;
    WindowRefreshPolicy refreshPolicy_;
    QSplitter* splitter_ = nullptr;
    QListWidget* sourceList_ = nullptr;
    EmptyView* emptyView_ = nullptr;
    QPointer<QDialog> signInDialog_;
    std::unique_ptr<SignInSheet> signInSheet_;
    QPointer<WaitSheet> waitSheet_;
    QPointer<QWidget> currentAlert_;
    std::unique_ptr<Timer> firstRefresh_;
    ScopedObserver loggedInObserver_;
    ScopedObserver loggedOutObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool shownOnce_ = false;
};

}  // namespace tolvane::shell
