#pragma once
// "uploadingAuthError" can arrive from both upload roads and from several
// operations at once. Every one of them means the same thing (the service
// refused the stored credential), so while one alert is up the others are
// absorbed: one alert, one sign-out. Once that alert is dismissed, a later
// refusal (after a new sign-in) gets its own. Main thread.

#include <functional>

namespace tolvane {

class AuthErrorAlertGate {
public:
    // Runs the alert (blocking or not); the alert calls `dismissed` once when
    // the user closed it.
    using PresentAlert = std::function<void(std::function<void()> dismissed)>;

    AuthErrorAlertGate(PresentAlert present, std::function<void()> signOut);

    // One posting of "uploadingAuthError" reached the main queue.
    void handleUploadAuthError();
    bool isAlertUp() const { return alertUp_; }

private:
    PresentAlert present_;
    std::function<void()> signOut_;
    bool alertUp_ = false;
};

}  // namespace tolvane
