#pragma once
// Keeps the sheet's one alert on screen while the sheet's model holds one:
// a window-modal message box with "Login Error", the message and the "Okay"
// button. Dismissing it clears the model's alert.

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#include "signin/login_alert.h"

class QMessageBox;
class QWidget;

namespace tolvane::shell {

class LoginAlertPresenter : public QObject {
public:
    LoginAlertPresenter(QWidget* owner, std::function<void()> onDismiss);
    ~LoginAlertPresenter() override;

    void apply(const std::optional<LoginAlert>& alert);
    // The box on screen, if any.
    QMessageBox* box() const { return box_; }

private:
    QWidget* owner_;
    std::function<void()> onDismiss_;
    QPointer<QMessageBox> box_;
    std::optional<LoginAlert> shown_;
};

}  // namespace tolvane::shell
