/*
 * Shows a window-modal alert when a failure to write the upload rows is posted: the observer may
 * run on any thread, copies the posted error and hops to the main queue, where State::show raises
 * at most one alert at a time. The state is shared, and every callback holds only a weak pointer
 * to it, so hops or dismissals that run after this object is gone do nothing.
 */
#include "shell/store_not_saved_alert.h"

#include <QPointer>
#include <QWidget>

#include "platform/main_queue.h"
#include "shell/common/alerts.h"
#include "shell/shell_text.h"
#include "uploads/upload_notifications.h"

namespace tolvane::shell {

struct StoreNotSavedAlert::State : std::enable_shared_from_this<State> {
    QPointer<QWidget> window;
    std::filesystem::path storeFile;
    bool showing = false;

    void show(const std::string& error) {
        // A failure that arrives while the alert is up is dropped; only the alert's completion
        // callback clears the flag.
        if (showing) return;
        showing = true;
        const QString detail = text("store_not_saved_detail")
                                   .arg(QString::fromStdString(storeFile.string()), QString::fromStdString(error));
        std::weak_ptr<State> weak = weak_from_this();
        showAlert(window, text("store_not_saved"), detail, [weak] {
            if (auto state = weak.lock()) state->showing = false;
        });
    }
};

StoreNotSavedAlert::StoreNotSavedAlert(QWidget* window, std::filesystem::path storeFile, NotificationCenter& center)
    : state_(std::make_shared<State>()) {
    state_->window = window;
    state_->storeFile = std::move(storeFile);
    std::weak_ptr<State> weak = state_;
    observer_ = ScopedObserver(
        center, center.addObserver(UploadNotification::uploadStoreNotSaved, [weak](const Notification& note) {
            const auto* found = note.value<std::string>(UploadNotificationKey::error);
            // A posting without the error key still raises the alert, with an empty error in the
            // detail.
            std::string error = found ? *found : std::string();
            // The error string is captured by value, so the hop does not depend on the
            // notification still existing.
            mainQueue().async([weak, error] {
                if (auto state = weak.lock()) state->show(error);
            });
        }));
}

StoreNotSavedAlert::~StoreNotSavedAlert() = default;

}  // namespace tolvane::shell
