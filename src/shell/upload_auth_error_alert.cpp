/*
 * Turns each refused-credential posting into a gate decision on the main queue. The gate shows its
 * alert through the window held in the shared State. Every callback holds only a weak pointer to
 * that State, so once this object is destroyed, a queued posting or a late show request does
 * nothing.
 */
#include "shell/upload_auth_error_alert.h"

#include <QPointer>
#include <QWidget>

#include "presentation/auth_error_alert_gate.h"
#include "platform/main_queue.h"
#include "shell/common/alerts.h"
#include "shell/shell_text.h"
#include "uploads/upload_notifications.h"

namespace tolvane::shell {

struct UploadAuthErrorAlert::State {
    // A QPointer, so an alert asked for after the window is gone gets null rather than a dangling
    // pointer.
    QPointer<QWidget> window;
    std::unique_ptr<AuthErrorAlertGate> gate;
};

UploadAuthErrorAlert::UploadAuthErrorAlert(QWidget* window, std::shared_ptr<AuthenticatedUserManager> userManager,
                                           NotificationCenter& center)
    : state_(std::make_shared<State>()) {
    state_->window = window;
    // Weak, not shared: the gate is owned by State, so a strong capture in its callback would form
    // a cycle that never frees State.
    std::weak_ptr<State> weak = state_;
    state_->gate = std::make_unique<AuthErrorAlertGate>(
        [weak](std::function<void()> dismissed) {
            auto state = weak.lock();
            if (!state) return;
            showAlert(state->window, text("upload_auth_error"), QString(), std::move(dismissed));
        },
        // The queue stays for the same account signing in again.
        [userManager] { userManager->logoutAfterRefusal(); });
    observer_ = ScopedObserver(center, center.addObserver(UploadNotification::uploadingAuthError,
                                                          [weak](const Notification&) {
                                                              mainQueue().async([weak] {
                                                                  if (auto state = weak.lock()) {
                                                                      state->gate->handleUploadAuthError();
                                                                  }
                                                              });
                                                          }));
}

UploadAuthErrorAlert::~UploadAuthErrorAlert() = default;

}  // namespace tolvane::shell
