#pragma once
// The dialog that holds the sign-in sheet on the main window. While nobody
// is signed in it is the only way in, so nothing but the window may take it
// away: it has no frame of its own, so no buttons (common/sheet_frame.h), and Escape and the window
// manager's close (Alt+F4) are refused, and if it is hidden anyway (a window manager that unmaps it, a
// done() from elsewhere) it says so, and the window brings it back. Quit
// still closes it (quit_watch.h).

#include <QDialog>

namespace tolvane::shell {

class SignInDialog : public QDialog {
    Q_OBJECT
public:
    explicit SignInDialog(QWidget* parent);

    // Closes it for good (after a sign-in, or to make a new one).
    void dismiss();

signals:
    // Hidden by anything but dismiss().
    void hiddenUnasked();

protected:
    void reject() override;
    void hideEvent(QHideEvent* event) override;

private:
    bool dismissing_ = false;
};

}  // namespace tolvane::shell
