#pragma once
// The set-password screen without its widgets: after the service mailed a
// set-password link to an account without a password, it tells the user so,
// polls (PasswordCheckPoller) while it is on screen, offers "Log In" once the
// password exists and "Check Password" after the poller gave up. Its title,
// message and button follow the poller's hasPassword and didTimeout.
//
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

class PasswordCheckPoller;

// The message with the range (in bytes of `text`) drawn in heavy weight;
// an empty range when nothing is emphasised.
struct StyledMessage {
    std::string text;
    std::size_t emphasisStart = 0;
    std::size_t emphasisLength = 0;
};

enum class PasswordResetButton { none, checkPassword, logIn };

class PasswordResetModel {
public:
    PasswordResetModel(std::string email, std::function<void()> onLogin, std::shared_ptr<PasswordCheckPoller> poller);
    // Stops the poller: the screen is gone.
    ~PasswordResetModel();
    PasswordResetModel(const PasswordResetModel&) = delete;
    PasswordResetModel& operator=(const PasswordResetModel&) = delete;

    const std::string& email() const { return email_; }
    PasswordCheckPoller& poller() const { return *poller_; }

    std::string title() const;
    StyledMessage message() const;
    PasswordResetButton button() const;
    // The localised title of `button()`; empty for none.
    std::string buttonTitle() const;

    // The screen came on screen / went away.
    void appear();
    void disappear();
    // "Check Password" polls again; "Log In" calls onLogin.
    void pressButton();

    // Called after the title, message or button changed.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The message for an address, before and after the password was set.
    static StyledMessage messageText(const std::string& email, bool hasPassword);

private:
    std::string email_;
    std::function<void()> onLogin_;
    std::shared_ptr<PasswordCheckPoller> poller_;
    std::function<void()> onChange_;
};

}  // namespace tolvane
