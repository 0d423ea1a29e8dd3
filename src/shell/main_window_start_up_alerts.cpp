// Start-up's alerts over the sign-in sheet. The sheet and an alert are
// both window-modal dialogs; the one mapped last is on top, and with no
// window manager (or one that keeps stacking order) an alert shown before
// the sheet lies under it, unpainted behind a sheet that cannot be used
// until the alert is answered. So the sheet comes first and the alert is
// its child: on top, focused, and answered before the sheet takes input.

#include "shell/alerts.h"
#include "shell/main_window.h"

namespace tolvane::shell {

QWidget* MainWindow::alertParent() {
    if (signInDialog_ && signInDialog_->isVisible()) return signInDialog_;
    return this;
}

QMessageBox* MainWindow::showStartUpAlert(const QString& message, const QString& informative) {
    showLoginSheetIfSignedOut();
    auto* box = showAlert(alertParent(), message, informative);
    currentAlert_ = box;
    return box;
}

QMessageBox* MainWindow::askStartUpQuestion(const QString& message, const QString& informative, const QString& first,
                                            const QString& second, std::function<void(bool first)> answered) {
    showLoginSheetIfSignedOut();
    auto* box = askAlert(alertParent(), message, informative, first, second, std::move(answered));
    currentAlert_ = box;
    return box;
}

}  // namespace tolvane::shell
