#pragma once
// The sign-in sheet without its widgets: which screen shows, what the header,
// the submit button and Return do, the service calls of the sign-in and the
// alert. The widgets (shell/signin/login_view.h) draw what this says and
// forward every user action here.
//
// Two steps: the e-mail step asks the service whether the account has a
// password; one with a password goes on to the password screen, one without
// gets a set-password mail and the set-password screen, whose poller waits
// for the password. The password step signs in with address, password and,
// when the service asked for one, a one-time code, and hands the credential
// to the host through onLoginCompleted.
//
// Main thread only. The service's answers arrive on other threads and hop
// to the main queue; an answer that arrives after the model is gone is
// dropped. Nothing typed is logged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/signin/login_error.h"
#include "core/oauth_credential.h"
#include "signin/login_alert.h"
#include "signin/login_authentication_info.h"

namespace tolvane {

class PasswordResetModel;

enum class LoginScreen { loading, enterEmail, enterPassword, enterOTP, passwordEmailSent };

struct LoginViewState {
    LoginScreen screen = LoginScreen::enterEmail;
    std::string message;  // the loading screen's text; empty otherwise

    friend bool operator==(const LoginViewState&, const LoginViewState&) = default;
};

// The loading texts (each ends in the ellipsis character U+2026).
inline constexpr const char* kCheckingEmailMessage = "Checking email\u2026";
inline constexpr const char* kLoggingInMessage = "Logging in\u2026";

// What the header above a screen shows; nothing for the loading screen.
struct LoginHeader {
    bool showBackButton = false;
    std::optional<std::string> backButtonTitle;  // shown as given, never looked up
    bool showCloseButton = false;
};

// The fixed texts of an entry screen, as localisation keys whose English
// text is the key itself.
struct LoginEntryTexts {
    const char* label;        // "EMAIL", "PASSWORD", "MULTI-FACTOR AUTHENTICATION"
    const char* submitTitle;  // "Next", "Login", "Verify"
    bool masked;              // the password field hides what is typed
    // A sentence over the field saying what to type, where its label alone
    // does not (the one-time code); none otherwise.
    const char* explanation = nullptr;
};
// Nothing for the screens without an input field.
std::optional<LoginEntryTexts> entryTextsFor(LoginScreen screen);

class LoginSheetModel {
public:
    using LoginCompleted =
        std::function<void(const LoginAuthenticationInfo&, const OAuthCredential&, const std::vector<TQLoginWarning>&)>;
    using Action = std::function<void()>;

    LoginSheetModel(bool showCloseButton, bool showSignupButton);
    ~LoginSheetModel();
    LoginSheetModel(const LoginSheetModel&) = delete;
    LoginSheetModel& operator=(const LoginSheetModel&) = delete;

    // The host's callbacks; an unset one makes its action do nothing. Each
    // runs on the main thread, at most once per user action.
    LoginCompleted onLoginCompleted;
    Action onForgotPassword;
    Action onStartTrial;
    Action onCancel;
    Action onOTPContactUs;

    // Called after anything the widgets show changed.
    void setOnChange(Action onChange) { onChange_ = std::move(onChange); }

    const LoginViewState& viewState() const { return viewState_; }
    const LoginAuthenticationInfo& loginInfo() const { return loginInfo_; }
    bool showCloseButton() const { return showCloseButton_; }
    bool showSignupButton() const { return showSignupButton_; }
    // Nothing for the loading screen, which has no header.
    std::optional<LoginHeader> header() const;

    // The alert that is up, if any.
    const std::optional<LoginAlert>& alert() const { return alert_; }
    // The error behind the alert, when a sign-in call ended with one.
    const std::optional<LoginError>& loginError() const { return loginError_; }
    void dismissAlert();

    // The fields, written as the user types. A new password clears a
    // one-time code typed for the previous attempt.
    void setEmail(std::string email);
    void setPassword(std::string password);
    void setOTP(std::string otp);
    // The text of the current entry screen's field (empty on other screens).
    const std::string& currentFieldText() const;

    // Whether the current screen's submit button is enabled: an entry screen
    // whose field holds at least one character (blanks count).
    bool canSubmit() const;
    // The submit button and Return in the field: the current screen's submit
    // when canSubmit(), nothing otherwise.
    void submit();
    // The header's back button: password and set-password screens go to the
    // e-mail screen, the code screen to the password screen.
    void back();
    // The header's close button (and Escape while it shows): onCancel.
    void close();
    void forgotPassword();
    void startTrial();
    void contactUs();
    // The set-password screen's "Log In": to the password screen.
    void logInAfterPasswordSet();

    // The set-password screen with a new poller for the address: made (and
    // polling) when the sheet switches to that screen, dropped (the poller
    // stopped) when it leaves it. Null on every other screen.
    PasswordResetModel* passwordReset() const { return passwordReset_.get(); }

    // For the host when the service refuses the account after the sign-in
    // (closed, suspended): back to the e-mail screen with the address kept,
    // password and code cleared, and the alert saying why.
    void showAccountProblem(std::string message);

private:
    struct Liveness {};

    void submitEmail();
    void submitLogin();
    void emailChecked(bool hasPassword);
    void emailStepFailed(std::optional<LoginError> error);
    void loginFailed(std::optional<LoginError> error);
    void setScreen(LoginScreen screen, std::string message = {});
    void setAlert(LoginError error);
    void changed();
    // Runs `task` on the main queue unless the model is gone by then.
    std::function<void(std::function<void()>)> onMain();

    bool showCloseButton_;
    bool showSignupButton_;
    LoginViewState viewState_;
    LoginAuthenticationInfo loginInfo_;
    std::optional<LoginError> loginError_;
    std::optional<LoginAlert> alert_;
    std::unique_ptr<PasswordResetModel> passwordReset_;
    Action onChange_;
    std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace tolvane
