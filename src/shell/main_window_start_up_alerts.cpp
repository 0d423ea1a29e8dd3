// Start-up's alerts over the sign-in sheet. The sheet and an alert are
// both window-modal dialogs; the one mapped last is on top, and with no
// window manager (or one that keeps stacking order) an alert shown before
// the sheet lies under it, unpainted behind a sheet that cannot be used
// until the alert is answered. So the sheet comes first and the alert is
// its child: on top, focused, and answered before the sheet takes input.
// Start-up's alerts come one at a time, in the order they were made: two
// up at once would cover each other's text (a missing service key under
// the keyring's word) and share one keyboard. The next opens once the one
// up has been answered.

#include "platform/main_queue.h"
#include "shell/common/alerts.h"
#include "shell/main_window.h"

namespace tolvane::shell {

QWidget* MainWindow::alertParent() {
    if (signInDialog_ && signInDialog_->isVisible()) return signInDialog_;
    return this;
}

// Made now (the caller may answer it), opened once the window has decided
// whether to offer the sign-in sheet and no other start-up alert is up.
QMessageBox* MainWindow::holdUntilSignInOffered(QMessageBox* box) {
    // Over the sheet the window's Quit keys do not reach: the alert has its own.
    giveQuitKeys(box);
    // Kept by the window while it waits: the sheet it was made over may go
    // first, and would take it along unsaid.
    if (box->parentWidget() != this) box->setParent(this, box->windowFlags());
    pendingStartUpAlerts_.emplace_back(box);
    openPendingStartUpAlerts();
    return box;
}

void MainWindow::openPendingStartUpAlerts() {
    if (!signInOffered_) return;
    if (shownStartUpAlert_ && shownStartUpAlert_->isVisible()) return;  // the next waits for its answer
    while (!pendingStartUpAlerts_.empty()) {
        QPointer<QMessageBox> box = pendingStartUpAlerts_.front();
        pendingStartUpAlerts_.erase(pendingStartUpAlerts_.begin());
        if (!box) continue;  // taken away unanswered (a sign-out closed it)
        openStartUpAlert(box);
        return;
    }
}

void MainWindow::openStartUpAlert(QMessageBox* box) {
    QWidget* parent = alertParent();
    if (box->parentWidget() != parent) box->setParent(parent, box->windowFlags());
    std::weak_ptr<bool> alive = alive_;
    // Once it has been answered, or has gone with the sheet it was on, the
    // next one opens.
    auto openNext = [this, alive] {
        mainQueue().async([this, alive] {
            if (!alive.expired()) openPendingStartUpAlerts();
        });
    };
    connect(box, &QDialog::finished, this, openNext);
    connect(box, &QObject::destroyed, this, openNext);
    shownStartUpAlert_ = box;
    currentAlert_ = box;
    box->open();
}

QMessageBox* MainWindow::showStartUpAlert(const QString& message, const QString& informative) {
    showLoginSheetIfSignedOut();
    return holdUntilSignInOffered(makeAlert(alertParent(), message, informative));
}

QMessageBox* MainWindow::askStartUpQuestion(const QString& message, const QString& informative, const QString& first,
                                            const QString& second, std::function<void(bool first)> answered) {
    showLoginSheetIfSignedOut();
    return holdUntilSignInOffered(makeQuestion(alertParent(), message, informative, first, second, std::move(answered)));
}

}  // namespace tolvane::shell
