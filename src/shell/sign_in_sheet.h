#pragma once
// What the main window needs of the sign-in sheet: its widget, the hooks it
// calls, and a way back to the e-mail screen with a reason. The sheet's
// widgets live in their own library; the factory connects them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/signin/login_error.h"
#include "core/oauth_credential.h"

class QWidget;

namespace tolvane::shell {

struct SignInSheetHooks {
    std::function<void(const OAuthCredential&, const std::vector<TQLoginWarning>&)> onLoginCompleted;
    std::function<void()> onForgotPassword;
    std::function<void()> onStartTrial;
    std::function<void()> onOTPContactUs;
};

class SignInSheet {
public:
    virtual ~SignInSheet() = default;
    virtual QWidget* widget() = 0;
    // Back to the e-mail screen, saying why.
    virtual void showAccountProblem(const std::string& message) = 0;
};

using SignInSheetFactory = std::function<std::unique_ptr<SignInSheet>(SignInSheetHooks hooks, QWidget* parent)>;

// The application's sheet (the sign-in library's LoginView, no close button,
// with the free-trial button).
SignInSheetFactory loginViewSheetFactory();

}  // namespace tolvane::shell
