/*
 * Routes termination signals into the application's normal quit. The installed handler writes into
 * a pipe, a socket notifier reads it on the main thread, sets the requested flag, rejects every
 * registered start-up alert, then quits the application. Alerts registered later, or loops about
 * to start, check the flag instead.
 */
#include "shell/termination_quit.h"

#include <vector>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "platform/termination_signals.h"

namespace tolvane::shell {

namespace {
bool requested = false;
std::vector<QPointer<QDialog>> alertsToClose;

void closeAlerts() {
    // Iterating a local copy keeps the loop valid if a reject touches the list; clear leaves the
    // moved-from vector surely empty.
    auto alerts = std::move(alertsToClose);
    alertsToClose.clear();
    for (const auto& alert : alerts) {
        if (alert) alert->reject();
    }
}
}  // namespace

void quitOnTerminationSignals() {
    // The static notifier makes every later call return at once; without an application nothing is
    // installed.
    static QPointer<QSocketNotifier> notifier;
    auto* application = QCoreApplication::instance();
    if (notifier || !application) return;
    if (!installTerminationSignalHandlers()) {
        TNLogger::shared().error(LogSystem::app, "No pipe for termination signals: they end the window at once.");
        return;
    }
    notifier = new QSocketNotifier(terminationSignalFd(), QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
        const int signal = takeTerminationSignal();
        // Zero means no signal was taken from the pipe, so nothing is done.
        if (signal == 0) return;
        TNLogger::shared().info(LogSystem::app, "{} asked the application to end; it quits as Quit does.",
                                terminationSignalName(signal));
        requested = true;
        closeAlerts();
        QCoreApplication::quit();
    });
}

bool terminationRequested() { return requested; }

void closeOnTerminationRequest(QDialog* alert) {
    if (!alert) return;
    // A signal that came already rejects the alert before its loop starts.
    if (requested) {
        alert->reject();
        return;
    }
    // Pointers to alerts already destroyed are pruned, so the list stays small across start-ups.
    std::erase_if(alertsToClose, [](const QPointer<QDialog>& kept) { return kept.isNull(); });
    alertsToClose.emplace_back(alert);
}

}  // namespace tolvane::shell
