/*
 * Sets a flag when the application's Quit event passes an event filter installed on the
 * application object, and clears it on the next turn of the event loop.
 */
#include "shell/quit_watch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace tolvane::shell {

namespace {

bool quitting = false;

class QuitFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            quitting = true;
            // Still running on the next turn of the loop: the quit was stopped.
            QTimer::singleShot(0, this, [] { quitting = false; });
        }
        // Returning false lets the Quit event go on to the application; the filter only observes.
        return false;
    }
};

}  // namespace

void watchForQuit() {
    static QPointer<QuitFilter> filter;
    auto* application = QCoreApplication::instance();
    // The static QPointer turns repeat calls into no-ops; the filter is a child of the application
    // and is destroyed with it.
    if (filter || !application) return;
    filter = new QuitFilter(application);
    application->installEventFilter(filter);
}

bool isQuitting() { return quitting; }

}  // namespace tolvane::shell
