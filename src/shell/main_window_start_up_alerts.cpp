// Start-up's alerts over the sign-in sheet. The sheet and an alert are
// both window-modal dialogs; the one mapped last is on top, and with no
// window manager (or one that keeps stacking order) an alert shown before
// the sheet lies under it, unpainted behind a sheet that cannot be used
// until the alert is answered. So the sheet comes first and the alert is
// its child: on top, focused, and answered before the sheet takes input.
// A second alert (no service key and no secret store, say) is the first
// one's child in turn, so the one on top is the one with the focus.

#include "shell/common/alerts.h"
#include "shell/main_window.h"

namespace tolvane::shell {

QWidget* MainWindow::alertParent() {
    if (signInDialog_ && signInDialog_->isVisible()) return signInDialog_;
    return this;
}

// Made now (the caller may answer it), opened once the window has decided
// whether to offer the sign-in sheet: the sheet first, the alert on top. An
// alert mapped before the sheet would stay under it, even after a reparent.
QMessageBox* MainWindow::holdUntilSignInOffered(QMessageBox* box) {
    currentAlert_ = box;
    // Over the sheet the window's Quit keys do not reach: the alert has its own.
    giveQuitKeys(box);
    if (signInOffered_) {
        openStartUpAlert(box);
    } else {
        pendingStartUpAlerts_.emplace_back(box);
    }
    return box;
}

void MainWindow::openPendingStartUpAlerts() {
    auto pending = std::move(pendingStartUpAlerts_);
    pendingStartUpAlerts_.clear();
    for (const auto& box : pending) {
        if (box) openStartUpAlert(box);
    }
}

void MainWindow::openStartUpAlert(QMessageBox* box) {
    QWidget* parent = alertParent();
    if (topStartUpAlert_ && topStartUpAlert_ != box && topStartUpAlert_->isVisible()) parent = topStartUpAlert_;
    if (box->parentWidget() != parent) box->setParent(parent, box->windowFlags());
    box->open();
    topStartUpAlert_ = box;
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
