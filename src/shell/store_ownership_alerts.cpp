#include "shell/store_ownership_alerts.h"

#include <mutex>

#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>

#include "core/logging/log_system.h"
#include "platform/executor.h"
#include "platform/main_queue.h"
#include "platform/timer.h"
#include "shell/common/alert_focus.h"
#include "shell/common/alerts.h"
#include "shell/shell_text.h"
#include "shell/termination_quit.h"

namespace tolvane::shell {

QString describeStoreHolder(const StoreHolder& holder) {
    const QString pid = QString::number(holder.pid);
    if (holder.pid > 0 && holder.program == "tolvane-upload") return text("store_held_by_command").arg(pid);
    if (holder.pid > 0 && holder.program == "tolvane") return text("store_held_by_window").arg(pid);
    // Not known (the lock file's words were not believed): no process is named.
    if (holder.description.empty() || holder.description == "another program") return text("store_held_by_unknown");
    return text("store_held_by_other").arg(qtext(holder.description));
}

QMessageBox* makeStoreHeldAlert(const StoreHolder& holder, const std::filesystem::path& storeFile,
                                const QString& handOverFailure) {
    QString informative = describeStoreHolder(holder) + "\n\n" + text("store_held_where").arg(qtext(storeFile.string()));
    if (!handOverFailure.isEmpty()) informative += "\n\n" + text("store_held_folder_refused").arg(handOverFailure);
    informative += "\n\n" + text("store_held_wait_msg");
    auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton);
    setAlertHeading(box, text("store_held_title"), text("store_held_window_title"));
    box->setObjectName("storeHeldAlert");
    box->setInformativeText(informative);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* wait = box->addButton(text("store_held_wait"), QMessageBox::ActionRole);
    wait->setObjectName("waitForStore");
    wait->setAccessibleName(text("store_held_wait"));
    auto* quit = box->addButton(text("menu_quit"), QMessageBox::RejectRole);
    quit->setObjectName("quitWaitingForStore");
    quit->setAccessibleName(text("menu_quit"));
    box->setDefaultButton(wait);
    // Escape does what the default button does: it waits. Quitting is for
    // Quit alone (or the alert's window closed).
    box->setEscapeButton(wait);
    keepKeyboardWithAlert(box);
    // A message box closes on any of its buttons, and one opened again
    // forgets which button closed it: so Wait is taken off the box's own
    // closing and answered here, the alert staying up the whole time. It
    // says that it waits. Anything that closes the box (Quit, the window's
    // close button) is a quit: nothing is lost before the window opens.
    keepAlertUpOnPress(box, wait);
    // Return stays Wait's while the alert waits: a person who presses it
    // again, seeing only the text grow, must not quit. So Wait, done, stays
    // the default (a disabled default takes no Return) and the keyboard
    // rests on the alert itself, not on Quit (a focused button would take
    // Return for itself); Quit is a Tab or a click away.
    QObject::connect(wait, &QAbstractButton::clicked, box, [box, wait, informative] {
        box->setInformativeText(informative + "\n\n" + text("store_held_waiting"));
        box->setFocus(Qt::OtherFocusReason);
        wait->setEnabled(false);
        wait->setDefault(true);
    });
    return box;
}

QMessageBox* makeStoreLockRefusedAlert(const std::filesystem::path& lockFile, const std::string& reason) {
    auto* box = new QMessageBox(QMessageBox::Critical, QString(), QString(), QMessageBox::NoButton);
    setAlertHeading(box, text("store_lock_refused_title"), text("store_lock_refused_window_title"));
    box->setObjectName("storeLockRefusedAlert");
    box->setInformativeText(text("store_lock_refused_msg").arg(qtext(reason), qtext(lockFile.string())));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* quit = box->addButton(text("menu_quit"), QMessageBox::AcceptRole);
    quit->setAccessibleName(text("menu_quit"));
    keepKeyboardWithAlert(box);
    return box;
}

namespace {

// Shared by the polling thread and the main thread: once one attempt has
// an answer, later ones do nothing.
struct PollState {
    std::mutex mutex;
    bool answered = false;
};

}  // namespace

StoreWaitResult waitForStore(const std::filesystem::path& lockFile, const StoreHolder& holder,
                             const std::filesystem::path& storeFile, const QString& handOverFailure,
                             std::function<bool()> handOver, std::chrono::milliseconds interval) {
    std::unique_ptr<QMessageBox> box(makeStoreHeldAlert(holder, storeFile, handOverFailure));
    QEventLoop loop;
    StoreWaitResult result;
    bool waiting = true;
    // Quit (or closing it) ends the wait; Wait (and Escape, which is Wait's)
    // never closes the alert, so its finishing is always the person's quit.
    QObject::connect(box.get(), &QDialog::finished, &loop, [&loop] { loop.quit(); });

    // Each attempt opens the lock file: done on a thread of its own, so the
    // alert stays responsive whatever the disk does.
    auto state = std::make_shared<PollState>();
    auto alive = std::make_shared<bool>(true);
    auto answer = [state, alive, &result, &loop, &box, &waiting](std::shared_ptr<OwnershipLock> lock,
                                                                  std::string refusal, bool handedOver) {
        if (!*alive || !waiting) return;  // the person quit first: the lock goes with `lock`
        waiting = false;
        result.handedOver = handedOver;
        result.lock = std::move(lock);
        result.refusal = std::move(refusal);
        box->hide();
        loop.quit();
    };
    {
        SerialExecutor poller("store-lock-wait");
        auto timer = Timer::repeating(poller, interval, interval, [state, lockFile, answer, handOver] {
            {
                std::lock_guard lock(state->mutex);
                if (state->answered) return;
            }
            if (handOver && handOver()) {
                {
                    std::lock_guard lock(state->mutex);
                    state->answered = true;
                }
                mainQueue().async([answer] { answer(nullptr, {}, true); });
                return;
            }
            auto attempt = OwnershipLock::acquire(lockFile, "tolvane");
            if (!attempt.lock && !attempt.error) return;  // still held
            {
                std::lock_guard lock(state->mutex);
                state->answered = true;
            }
            std::shared_ptr<OwnershipLock> owned(std::move(attempt.lock));
            mainQueue().async([answer, owned, refusal = attempt.reason] { answer(owned, refusal, false); });
        });
        box->open();
        // A quit signal is the person's Quit here too.
        closeOnTerminationRequest(box.get());
        if (!terminationRequested()) loop.exec();
        waiting = false;
        timer.reset();
    }  // the poller's thread has ended here
    *alive = false;
    if (result.lock) {
        TNLogger::shared().info(LogSystem::app, "The store is free; the window opens.");
    } else if (result.handedOver) {
        TNLogger::shared().info(LogSystem::app, "The window that holds the store took the request.");
    } else if (result.refusal.empty() && terminationRequested()) {
        TNLogger::shared().info(LogSystem::app, "A quit signal ended the wait for the store.");
    } else if (result.refusal.empty()) {
        TNLogger::shared().info(LogSystem::app, "The person quit while the store was held.");
    }
    return result;
}

}  // namespace tolvane::shell
