/*
 * Backs the set-password screen. Its title, message and single button are read from the poller's
 * hasPassword and didTimeout, and the poller's change notices are passed on to this model's own
 * observer. appear and disappear start and stop the poller. The destructor detaches and stops it,
 * so a poller shared elsewhere no longer calls into a destroyed model. The button either restarts
 * polling after a timeout or runs onLogin once the password is set.
 */
#include "signin/password_reset_model.h"

#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "signin/password_check_poller.h"

namespace tolvane {
namespace {

// Plain English, never translated.
constexpr std::string_view kPasswordSetMessage = "You can now use this password to log in to any Tolvane app!";
constexpr std::string_view kMailSentBefore = "You signed up with your Google account (";
constexpr std::string_view kMailSentAfter =
    "). To log in to the Tolvane app, you'll need to set a password.\n\n"
    "We just sent instructions to your inbox \u2014 check your email to continue. "
    "Didn\u2019t get it? Don\u2019t forget to check your spam or junk folders.";
constexpr std::string_view kEmphasised = "check your email to continue";

}  // namespace

PasswordResetModel::PasswordResetModel(std::string email, std::function<void()> onLogin,
                                       std::shared_ptr<PasswordCheckPoller> poller)
    : email_(std::move(email)), onLogin_(std::move(onLogin)), poller_(std::move(poller)) {
    // The poller holds a raw this; the destructor clears this observer before the model goes away.
    poller_->setOnChange([this] {
        if (onChange_) onChange_();
    });
}

PasswordResetModel::~PasswordResetModel() {
    poller_->setOnChange({});
    poller_->stopPolling();
}

std::string PasswordResetModel::title() const {
    return poller_->hasPassword() ? "Your password has been set!" : "We've sent you a link to set your password";
}

StyledMessage PasswordResetModel::messageText(const std::string& email, bool hasPassword) {
    if (hasPassword) return StyledMessage{std::string(kPasswordSetMessage)};
    // The address is put in as text, not used as a format: a "%" or "{" in
    // what the user typed stays as typed.
    StyledMessage styled;
    // The message is the fixed opening, the address exactly as typed, then the fixed closing with
    // its blank line between paragraphs.
    styled.text.append(kMailSentBefore).append(email).append(kMailSentAfter);
    // Searched after the address, so an address that happens to hold the
    // phrase does not take the emphasis.
    const auto found = styled.text.find(kEmphasised, kMailSentBefore.size() + email.size());
    if (found != std::string::npos) {
        styled.emphasisStart = found;
        styled.emphasisLength = kEmphasised.size();
    }
    return styled;
}

StyledMessage PasswordResetModel::message() const { return messageText(email_, poller_->hasPassword()); }

PasswordResetButton PasswordResetModel::button() const {
    // Timeout is checked first: a loop that timed out still has hasPassword false. A restart
    // clears didTimeout, so "Check Password" shows only until the new loop begins, and then no
    // button shows while it polls.
    if (poller_->didTimeout()) return PasswordResetButton::checkPassword;
    if (poller_->hasPassword()) return PasswordResetButton::logIn;
    return PasswordResetButton::none;
}

std::string PasswordResetModel::buttonTitle() const {
    switch (button()) {
        case PasswordResetButton::checkPassword:
            return localized("Check Password");
        case PasswordResetButton::logIn:
            return localized("Log In");
        case PasswordResetButton::none:
            break;
    }
    return {};
}

void PasswordResetModel::appear() { poller_->startPolling(); }

void PasswordResetModel::disappear() { poller_->stopPolling(); }

void PasswordResetModel::pressButton() {
    switch (button()) {
        case PasswordResetButton::checkPassword:
            // startPolling does nothing while a loop runs; here the timed-out loop has already
            // ended, so a fresh loop starts with its first question at once.
            poller_->startPolling();
            break;
        case PasswordResetButton::logIn:
            if (onLogin_) onLogin_();  // may destroy this screen: nothing after it
            break;
        case PasswordResetButton::none:
            break;
    }
}

}  // namespace tolvane
