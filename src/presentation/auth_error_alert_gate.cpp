/*
 * Allows one auth-error alert at a time: repeats return early until dismissal clears the flag,
 * logs and signs out.
 */
#include "presentation/auth_error_alert_gate.h"

#include "core/logging/log_system.h"

namespace tolvane {

AuthErrorAlertGate::AuthErrorAlertGate(PresentAlert present, std::function<void()> signOut)
    : present_(std::move(present)), signOut_(std::move(signOut)) {}

void AuthErrorAlertGate::handleUploadAuthError() {
    if (alertUp_) return;
    alertUp_ = true;
    // The dismissal callback captures this, so the gate must outlive the alert it presents.
    present_([this] {
        alertUp_ = false;
        TNLogger::shared().error(LogSystem::autoBackup, "User is not authorized, logging out...");
        if (signOut_) signOut_();
    });
}

}  // namespace tolvane
