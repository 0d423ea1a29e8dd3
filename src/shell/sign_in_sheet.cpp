/*
 * Builds the sheet the main window shows for sign-in, choosing at compile time between a wrapper
 * around the sign-in library's LoginView and a label saying that sign-in is unavailable. Each call
 * of the factory's callable builds one sheet whose widget is created with the given parent. Qt's
 * parent therefore owns the widget, while the returned object only keeps a pointer to it and
 * forwards showAccountProblem to it.
 */
#include "shell/sign_in_sheet.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/shell_text.h"

#ifdef TOLVANE_HAVE_SIGNIN_SHEET
#include "shell/signin/login_view.h"
#endif

namespace tolvane::shell {

namespace {

#ifdef TOLVANE_HAVE_SIGNIN_SHEET
class LoginViewSheet final : public SignInSheet {
public:
    // The two flags are LoginView's showCloseButton and showSignupButton, so the sheet has no
    // close cross and does show the trial button.
    LoginViewSheet(SignInSheetHooks hooks, QWidget* parent) : view_(new LoginView(false, true, parent)) {
        // The host's callback is copied into the lambda, so the hooks struct need not outlive the
        // sheet; the authentication info that LoginView passes is dropped here.
        view_->onLoginCompleted = [completed = hooks.onLoginCompleted](
                                      const LoginAuthenticationInfo&, const OAuthCredential& credential,
                                      const std::vector<TQLoginWarning>& warnings) {
            if (completed) completed(credential, warnings);
        };
        view_->onForgotPassword = hooks.onForgotPassword;
        view_->onStartTrial = hooks.onStartTrial;
        view_->onOTPContactUs = hooks.onOTPContactUs;
        // onCancel stays unset: nobody signed in, the sheet stays up.
    }
    QWidget* widget() override { return view_; }
    void showAccountProblem(const std::string& message) override { view_->showAccountProblem(message); }

private:
    LoginView* view_;
};
#else
// A build without the sign-in library says so instead of showing nothing.
class MissingSheet final : public SignInSheet {
public:
    explicit MissingSheet(QWidget* parent) : label_(new QLabel(text("signin_unavailable"), parent)) {
        label_->setWordWrap(true);
        label_->setAlignment(Qt::AlignCenter);
        label_->setAccessibleName(label_->text());
    }
    QWidget* widget() override { return label_; }
    void showAccountProblem(const std::string& message) override { label_->setText(qtext(message)); }

private:
    QLabel* label_;
};
#endif

}  // namespace

SignInSheetFactory loginViewSheetFactory() {
    return [](SignInSheetHooks hooks, QWidget* parent) -> std::unique_ptr<SignInSheet> {
#ifdef TOLVANE_HAVE_SIGNIN_SHEET
        return std::make_unique<LoginViewSheet>(std::move(hooks), parent);
#else
        (void)hooks;
        return std::make_unique<MissingSheet>(parent);
#endif
    };
}

}  // namespace tolvane::shell
