#include "shell/common/alert_focus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWindow>

namespace tolvane::shell {
namespace {

class AlertFocusWatch final : public QObject {
public:
    explicit AlertFocusWatch(QDialog* alert) : QObject(alert), alert_(alert) {
        alert->installEventFilter(this);
        connect(alert, &QDialog::finished, this, [this] { giveBack(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == origin_ && event->type() == QEvent::WindowActivate) takeBackFromOrigin();
        if (watched != alert_) return false;
        if (event->type() == QEvent::Show) takeKeyboard();
        if (event->type() == QEvent::WindowDeactivate) watchBorrower(QGuiApplication::focusWindow());
        return false;
    }

private:
    void takeKeyboard() {
        // What had the keyboard in the window the alert belongs to, looked
        // at as it opens (the window's own focus child, even when the
        // window is not active right now).
        QWidget* origin = alert_->parentWidget() ? alert_->parentWidget()->window() : nullptr;
        QWidget* focused = QApplication::focusWidget();
        if (focused && origin && focused->window() != origin) focused = nullptr;
        returnTo_ = focused ? focused : origin ? (origin->focusWidget() ? origin->focusWidget() : origin) : nullptr;
        if (origin_ != origin) {
            if (origin_) origin_->removeEventFilter(this);
            origin_ = origin;
            if (origin_) origin_->installEventFilter(this);
        }
        // Honoured once the alert is on screen.
        alert_->activateWindow();
    }

    // The window the alert came from is blocked while the alert is up, yet
    // the window system may activate it: Qt does, as a sheet over the
    // alert closes; an X server without a window manager does what the
    // last request asked, and such requests arrive late (a window is
    // activated only once it is on screen). The keyboard would be left where
    // no key does anything, so the alert takes it back, whenever that comes.
    void takeBackFromOrigin() {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (alert_->isVisible() && QApplication::activeWindow() == origin_) alert_->activateWindow();
            },
            Qt::QueuedConnection);
    }

    // Another window of ours that opens over the alert (a wait sheet) takes
    // the keyboard; as it goes, nobody would have it, so the alert takes it
    // back. A window of another application is none of ours: a user who
    // turned to it keeps it.
    void watchBorrower(QWindow* borrower) {
        disconnect(borrowerHidden_);
        disconnect(borrowerGone_);
        if (!borrower || borrower == alert_->windowHandle()) return;
        borrowerHidden_ = connect(borrower, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible) takeBackLater();
        });
        borrowerGone_ = connect(borrower, &QObject::destroyed, this, [this] { takeBackLater(); });
    }

    void takeBackLater() {
        disconnect(borrowerHidden_);
        disconnect(borrowerGone_);
        // Once the window system has said where the keyboard went.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const QWidget* active = QApplication::activeWindow();
                if (alert_->isVisible() && (!active || !active->isVisible() || active == origin_)) {
                    alert_->activateWindow();
                }
            },
            Qt::QueuedConnection);
    }

    void giveBack() {
        if (!returnTo_ || !returnTo_->isVisible()) return;
        QWidget* window = returnTo_->window();
        window->activateWindow();
        returnTo_->setFocus(Qt::ActiveWindowFocusReason);
    }

    QDialog* alert_;
    QPointer<QWidget> origin_;  // the window the alert belongs to, watched while it lives
    QPointer<QWidget> returnTo_;
    QMetaObject::Connection borrowerHidden_;
    QMetaObject::Connection borrowerGone_;
};

}  // namespace

void keepKeyboardWithAlert(QDialog* alert) {
    if (alert) new AlertFocusWatch(alert);
}

}  // namespace tolvane::shell
