#include "signin/login_sheet_model.h"

#include "api/signin/signin_api.h"
#include "platform/main_queue.h"
#include "signin/password_check_poller.h"
#include "signin/password_reset_model.h"

namespace tolvane {
namespace {

const std::string kNoText;

std::optional<LoginError> loginErrorOf(const SignInError& error) {
    if (auto* login = std::get_if<LoginError>(&error)) return *login;
    return std::nullopt;  // a failure below HTTP: shown as unknownError
}

}  // namespace

std::optional<LoginEntryTexts> entryTextsFor(LoginScreen screen) {
    switch (screen) {
        case LoginScreen::enterEmail:
            return LoginEntryTexts{"EMAIL", "Next", false};
        case LoginScreen::enterPassword:
            return LoginEntryTexts{"PASSWORD", "Login", true};
        case LoginScreen::enterOTP:
            return LoginEntryTexts{"MULTI-FACTOR AUTHENTICATION", "Verify", false,
                                   "Type the one-time code from your authenticator app, then choose Verify."};
        case LoginScreen::loading:
        case LoginScreen::passwordEmailSent:
            break;
    }
    return std::nullopt;
}

LoginSheetModel::LoginSheetModel(bool showCloseButton, bool showSignupButton)
    : showCloseButton_(showCloseButton), showSignupButton_(showSignupButton) {}

LoginSheetModel::~LoginSheetModel() = default;  // the set-password screen stops its poller

std::optional<LoginHeader> LoginSheetModel::header() const {
    switch (viewState_.screen) {
        case LoginScreen::loading:
            return std::nullopt;
        case LoginScreen::enterEmail:
            return LoginHeader{false, std::nullopt, showCloseButton_};
        case LoginScreen::enterOTP:
            return LoginHeader{true, std::nullopt, showCloseButton_};
        case LoginScreen::enterPassword:
        case LoginScreen::passwordEmailSent:
            break;
    }
    return LoginHeader{true, loginInfo_.email, showCloseButton_};
}

void LoginSheetModel::changed() {
    if (onChange_) onChange_();
}

std::function<void(std::function<void()>)> LoginSheetModel::onMain() {
    std::weak_ptr<Liveness> alive = alive_;
    return [alive](std::function<void()> task) {
        mainQueue().async([alive, task = std::move(task)] {
            if (!alive.expired()) task();  // a sheet that is gone takes no answer
        });
    };
}

void LoginSheetModel::setScreen(LoginScreen screen, std::string message) {
    const LoginScreen previous = viewState_.screen;
    viewState_ = LoginViewState{screen, std::move(message)};
    // A code belongs to the attempt it was typed for: back on the password
    // (or e-mail) screen the next attempt starts without one, so an old code
    // is never sent along with a new password.
    if (screen == LoginScreen::enterPassword || screen == LoginScreen::enterEmail) loginInfo_.otp.clear();
    if (previous == LoginScreen::passwordEmailSent && screen != previous && passwordReset_) {
        // The screen goes away: its poller stops now. The screen itself goes
        // a moment later, since its own "Log In" may be what brought us here.
        std::shared_ptr<PasswordResetModel> leaving = std::move(passwordReset_);
        leaving->setOnChange({});
        leaving->disappear();
        mainQueue().async([leaving] {});
    }
    if (screen == LoginScreen::passwordEmailSent && !passwordReset_) {
        passwordReset_ = std::make_unique<PasswordResetModel>(
            loginInfo_.email, [this] { logInAfterPasswordSet(); },
            std::make_shared<PasswordCheckPoller>(loginInfo_.email));
        passwordReset_->setOnChange([this] { changed(); });
        passwordReset_->appear();
    }
    changed();
}

void LoginSheetModel::setAlert(LoginError error) {
    loginError_ = error;
    alert_ = loginAlertFor(error);
}

void LoginSheetModel::dismissAlert() {
    if (!alert_) return;
    alert_.reset();
    loginError_.reset();
    changed();
}

void LoginSheetModel::setEmail(std::string email) {
    if (loginInfo_.email == email) return;
    loginInfo_.email = std::move(email);
    changed();
}

void LoginSheetModel::setPassword(std::string password) {
    if (loginInfo_.password == password) return;
    loginInfo_.password = std::move(password);
    loginInfo_.otp.clear();  // a new password starts a new attempt
    changed();
}

void LoginSheetModel::setOTP(std::string otp) {
    if (loginInfo_.otp == otp) return;
    loginInfo_.otp = std::move(otp);
    changed();
}

const std::string& LoginSheetModel::currentFieldText() const {
    switch (viewState_.screen) {
        case LoginScreen::enterEmail:
            return loginInfo_.email;
        case LoginScreen::enterPassword:
            return loginInfo_.password;
        case LoginScreen::enterOTP:
            return loginInfo_.otp;
        case LoginScreen::loading:
        case LoginScreen::passwordEmailSent:
            break;
    }
    return kNoText;
}

bool LoginSheetModel::canSubmit() const {
    return entryTextsFor(viewState_.screen).has_value() && !currentFieldText().empty();
}

void LoginSheetModel::submit() {
    requireMainThread("LoginSheetModel::submit");
    if (!canSubmit()) return;
    if (viewState_.screen == LoginScreen::enterEmail) return submitEmail();
    submitLogin();
}

void LoginSheetModel::submitEmail() {
    setScreen(LoginScreen::loading, kCheckingEmailMessage);
    const std::string email = loginInfo_.email;
    auto post = onMain();
    TQAPI::accountHasPassword(email, [this, post](SignInResult<bool> result) {
        post([this, result = std::move(result)] {
            if (!result.ok()) return emailStepFailed(loginErrorOf(result.error()));
            emailChecked(result.value());
        });
    });
}

void LoginSheetModel::emailChecked(bool hasPassword) {
    if (hasPassword) return setScreen(LoginScreen::enterPassword);
    auto post = onMain();
    TQAPI::triggerPasswordReset(loginInfo_.email, [this, post](SignInResult<SignInDone> result) {
        post([this, result = std::move(result)] {
            if (!result.ok()) return emailStepFailed(loginErrorOf(result.error()));
            setScreen(LoginScreen::passwordEmailSent);
        });
    });
}

void LoginSheetModel::emailStepFailed(std::optional<LoginError> error) {
    loginInfo_ = LoginAuthenticationInfo{};
    setAlert(error.value_or(LoginError::unknownError));
    setScreen(LoginScreen::enterEmail);
}

void LoginSheetModel::submitLogin() {
    setScreen(LoginScreen::loading, kLoggingInMessage);
    const LoginAuthenticationInfo info = loginInfo_;
    auto post = onMain();
    // An empty code is left out of the request by the call itself.
    TQAPI::login(info.email, info.password, info.otp, [this, post](SignInResult<TQLoginResponse> result) {
        post([this, result = std::move(result)] {
            if (!result.ok()) return loginFailed(loginErrorOf(result.error()));
            const auto& response = result.value();
            if (!response.authenticatedCredentials) return loginFailed(LoginError::unknownError);
            // The sheet stays on "Logging in…": closing it is the host's
            // business, and the host may do so inside the callback, so the
            // call works on copies and nothing follows it.
            const LoginAuthenticationInfo info = loginInfo_;
            if (auto callback = onLoginCompleted) {
                callback(info, *response.authenticatedCredentials,
                         response.warnings.value_or(std::vector<TQLoginWarning>{}));
            }
        });
    });
}

void LoginSheetModel::loginFailed(std::optional<LoginError> error) {
    const LoginError shown = error.value_or(LoginError::unknownError);
    if (shown == LoginError::requiresMFACode) return setScreen(LoginScreen::enterOTP);
    setAlert(shown);
    setScreen(shown == LoginError::invalidMFACode ? LoginScreen::enterOTP : LoginScreen::enterPassword);
}

void LoginSheetModel::back() {
    switch (viewState_.screen) {
        case LoginScreen::enterPassword:
        case LoginScreen::passwordEmailSent:
            return setScreen(LoginScreen::enterEmail);
        case LoginScreen::enterOTP:
            return setScreen(LoginScreen::enterPassword);
        case LoginScreen::enterEmail:
        case LoginScreen::loading:
            break;  // no back button there
    }
}

void LoginSheetModel::close() {
    if (!header() || !showCloseButton_) return;
    if (auto callback = onCancel) callback();  // the host may close the sheet in it
}

void LoginSheetModel::forgotPassword() {
    if (auto callback = onForgotPassword) callback();  // the host may close the sheet in it
}

void LoginSheetModel::startTrial() {
    if (auto callback = onStartTrial) callback();  // the host may close the sheet in it
}

void LoginSheetModel::contactUs() {
    if (auto callback = onOTPContactUs) callback();  // the host may close the sheet in it
}

void LoginSheetModel::logInAfterPasswordSet() {
    if (viewState_.screen != LoginScreen::passwordEmailSent) return;
    setScreen(LoginScreen::enterPassword);
}

void LoginSheetModel::showAccountProblem(std::string message) {
    requireMainThread("LoginSheetModel::showAccountProblem");
    loginInfo_.password.clear();
    loginError_.reset();
    alert_ = loginAlertWithMessage(std::move(message));
    setScreen(LoginScreen::enterEmail);
}

}  // namespace tolvane
