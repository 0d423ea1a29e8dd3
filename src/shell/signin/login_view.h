#pragma once
// The sign-in sheet: one screen at a time (e-mail, password, one-time code,
// set-password, loading) under a header with back and close buttons, and the
// one "Login Error" alert. The host creates it, sets the callbacks, presents
// it (600 x 450, for example in a window-modal dialog) and closes it itself
// after onLoginCompleted; the sheet then keeps showing "Logging in…".
//
// Keys: Return in a field submits only what the screen's button would (never
// an empty field); Escape is the close button while one shows and nothing
// otherwise. Both are taken here, so a dialog around the sheet never closes
// or submits on its own.

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "signin/login_sheet_model.h"

class QStackedWidget;

namespace tolvane::shell {

class LoginHeaderView;
class LoginEntryScreen;
class LoginFooterView;
class LoginLoadingView;
class PasswordResetView;
class LoginAlertPresenter;

class LoginView : public QWidget {
    Q_OBJECT

public:
    LoginView(bool showCloseButton, bool showSignupButton, QWidget* parent = nullptr);
    ~LoginView() override;

    // The host's callbacks (see LoginSheetModel): set them after
    // construction; an unset one makes its action do nothing.
    LoginSheetModel::LoginCompleted onLoginCompleted;
    LoginSheetModel::Action onForgotPassword;
    LoginSheetModel::Action onStartTrial;
    LoginSheetModel::Action onCancel;
    LoginSheetModel::Action onOTPContactUs;

    // Back to the e-mail screen (address kept) with the alert saying why:
    // for the host when the service refuses the account after the sign-in.
    void showAccountProblem(const std::string& message);

    // What the sheet shows, for the host and for tests.
    LoginSheetModel& model() { return *model_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    std::unique_ptr<LoginSheetModel> model_;
    LoginHeaderView* header_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    LoginEntryScreen* emailScreen_ = nullptr;
    LoginFooterView* footer_ = nullptr;
    LoginEntryScreen* passwordScreen_ = nullptr;
    LoginEntryScreen* otpScreen_ = nullptr;
    LoginLoadingView* loading_ = nullptr;
    PasswordResetView* passwordReset_ = nullptr;
    QWidget* emailPage_ = nullptr;
    LoginAlertPresenter* alert_ = nullptr;
    LoginScreen shownScreen_ = LoginScreen::loading;
};

}  // namespace tolvane::shell
