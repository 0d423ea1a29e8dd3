#pragma once
// Below the e-mail screen: "Forgot password?" and, when asked for, "Start
// 14-day free trial" in one row, above the two-line tagline. The links take
// "primary_green" in a dark appearance and the accent colour otherwise,
// chosen anew whenever the application's palette changes.

#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;

namespace tolvane::shell {

class LoginFooterView : public QWidget {
public:
    LoginFooterView(bool showSignupButton, std::function<void()> onForgotPassword, std::function<void()> onStartTrial,
                    QWidget* parent = nullptr);

    QPushButton* forgotPasswordButton() const { return forgot_; }
    QPushButton* startTrialButton() const { return trial_; }
    QLabel* tagline() const { return tagline_; }
    // The colour the links are drawn in now.
    QColor currentLinkColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolourLinks();

    QPushButton* forgot_;
    QPushButton* trial_;
    QLabel* tagline_;
};

// The row of the footer's buttons: side by side, vertically centred, 16 apart.
QLayout* makeAdaptiveStack(std::initializer_list<QWidget*> content);

}  // namespace tolvane::shell
