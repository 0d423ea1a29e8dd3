#pragma once
// The process-wide reaction to a refused upload credential: the postings of
// "uploadingAuthError" (from any thread) hop to the main queue, where one
// window-modal alert is shown while none is up; dismissing it signs out
// (the upload queue kept for the same account, uploads/kept_queue.h), and
// the main window then presents the sign-in sheet again.

#include <memory>

#include "platform/notification_center.h"
#include "store/account/authenticated_user_manager.h"

class QWidget;

namespace tolvane::shell {

class UploadAuthErrorAlert {
public:
    UploadAuthErrorAlert(QWidget* window, std::shared_ptr<AuthenticatedUserManager> userManager,
                         NotificationCenter& center = NotificationCenter::defaultCenter());
    ~UploadAuthErrorAlert();

private:
    struct State;
    std::shared_ptr<State> state_;
    ScopedObserver observer_;
};

}  // namespace tolvane::shell
