/*
 * Mirrors an optional alert onto at most one message box. apply replaces the box only when the
 * alert differs from the one already shown, and the box's finished signal clears that record and
 * calls onDismiss.
 */
#include "shell/signin/login_alert_presenter.h"

#include <QMessageBox>
#include <QPushButton>

#include "shell/common/alert_focus.h"
#include "shell/common/alerts.h"
#include "shell/signin/signin_text.h"

namespace tolvane::shell {

LoginAlertPresenter::LoginAlertPresenter(QWidget* owner, std::function<void()> onDismiss)
    : QObject(owner), owner_(owner), onDismiss_(std::move(onDismiss)) {}

LoginAlertPresenter::~LoginAlertPresenter() {
    if (box_) {
        box_->disconnect(this);
        delete box_;
    }
}

void LoginAlertPresenter::apply(const std::optional<LoginAlert>& alert) {
    // Applying the same alert again, as happens on each render, leaves the open box untouched.
    if (alert == shown_) return;
    if (box_) {
        // The box is disconnected first, so closing it here does not run the finished handler and
        // report a dismissal the person never made.
        box_->disconnect(this);
        box_->close();
        box_->deleteLater();
        box_ = nullptr;
    }
    shown_ = alert;
    if (!alert) return;

    // Title and message are plain text as written, never looked up.
    auto* box = new QMessageBox(QMessageBox::Warning, plainText(alert->title), plainText(alert->message),
                                QMessageBox::NoButton, owner_);
    box->setTextFormat(Qt::PlainText);
    QPushButton* okay = box->addButton(plainText(loginAlertButtonTitle()), QMessageBox::AcceptRole);
    okay->setAccessibleName(okay->text());
    box->setDefaultButton(okay);
    // Okay is both the default and the escape button, so Return and Escape each dismiss the box.
    box->setEscapeButton(okay);
    box->setAccessibleName(box->windowTitle());
    setModalOver(box, box->parentWidget());
    keepKeyboardWithAlert(box);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box_ != box) return;
        box_ = nullptr;
        // shown_ is cleared before onDismiss runs, so an apply with no alert that follows from it
        // finds nothing changed and returns at once.
        shown_.reset();
        box->deleteLater();
        if (onDismiss_) onDismiss_();
    });
    box_ = box;
    box->open();
}

}  // namespace tolvane::shell
