#include "shell/secret_store_release.h"

#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/secret_store.h"

namespace tolvane::shell {

namespace {
// Lets the keyring go on the first expose of the window it watches; the
// release is queued so that the exposed frame is painted first.
class ExposeWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window && window->isExposed()) release();
        return QObject::eventFilter(watched, event);
    }

public:
    void release() {
        if (released_) return;
        released_ = true;
        QTimer::singleShot(0, this, [this] {
            releaseDesktopSecretStore();
            deleteLater();
        });
    }

private:
    bool released_ = false;
};
}  // namespace

void releaseSecretStoreOnceExposed(QWidget* window) {
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (handle == nullptr) {
        // Nothing to watch: let it go on the next turn of the event loop.
        QTimer::singleShot(0, [] { releaseDesktopSecretStore(); });
        return;
    }
    auto* watcher = new ExposeWatcher(handle);
    handle->installEventFilter(watcher);
    if (handle->isExposed()) watcher->release();
    // A window the desktop never exposes (started minimised, on another
    // workspace) must not keep the session from its sign-in for ever.
    QTimer::singleShot(std::chrono::seconds(10), watcher, [watcher] { watcher->release(); });
}

}  // namespace tolvane::shell
