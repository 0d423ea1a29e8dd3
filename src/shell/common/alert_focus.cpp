#include "shell/common/alert_focus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <utility>

namespace tolvane::shell {
namespace {

// Calls `closed` when a window of this application other than `except`
// hides, for as long as it lives.
class OurWindowsClosing final : public QObject {
public:
    OurWindowsClosing(QWidget* except, std::function<void()> closed)
        : QObject(except), except_(except), closed_(std::move(closed)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide || watched == except_) return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) closed_();
        return false;
    }

private:
    QWidget* except_;
    std::function<void()> closed_;
};

class AlertFocusWatch final : public QObject {
public:
    explicit AlertFocusWatch(QDialog* alert) : QObject(alert), alert_(alert) {
        alert->installEventFilter(this);
        connect(alert, &QDialog::finished, this, [this] { giveBack(); });
        // A window of ours that closes while the alert is up may leave the
        // keyboard with the window the alert blocks, or with nobody, even
        // when the alert never had it to lend (its own request lost on the
        // way): the alert asks for it again.
        new OurWindowsClosing(alert, [this] {
            if (alert_->isVisible()) takeBackLater();
        });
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
