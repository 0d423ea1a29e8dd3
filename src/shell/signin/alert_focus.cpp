#include "shell/signin/alert_focus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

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
        if (watched == alert_ && event->type() == QEvent::Show) takeKeyboard();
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
        // Honoured once the alert is on screen.
        alert_->activateWindow();
    }

    void giveBack() {
        if (!returnTo_ || !returnTo_->isVisible()) return;
        QWidget* window = returnTo_->window();
        window->activateWindow();
        returnTo_->setFocus(Qt::ActiveWindowFocusReason);
    }

    QDialog* alert_;
    QPointer<QWidget> returnTo_;
};

}  // namespace

void keepKeyboardWithAlert(QDialog* alert) {
    if (alert) new AlertFocusWatch(alert);
}

}  // namespace tolvane::shell
