#include "shell/sign_in_dialog.h"

#include <QHideEvent>

#include "shell/common/sheet_frame.h"
#include "shell/quit_watch.h"

namespace tolvane::shell {

SignInDialog::SignInDialog(QWidget* parent) : QDialog(parent) {
    watchForQuit();
    // Buttons that cannot close, minimise or maximise it are not offered
    // (as the wait sheet's): the sheet goes with a sign-in, or with the
    // application.
    frameAsSheet(*this);
}

void SignInDialog::dismiss() {
    dismissing_ = true;
    hide();
    deleteLater();
}

void SignInDialog::reject() {
    // Escape and the close request both end here; with nobody signed in the
    // sheet stays (QDialog::closeEvent then ignores the close), unless the
    // application is quitting, which a refused close would stop.
    if (!isQuitting()) return;
    dismissing_ = true;
    QDialog::reject();
}

void SignInDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!dismissing_ && !event->spontaneous()) emit hiddenUnasked();
}

}  // namespace tolvane::shell
