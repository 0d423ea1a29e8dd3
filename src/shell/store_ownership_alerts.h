#pragma once
// What a start that cannot own the store shows, before any window: the
// store is held by another program (named, with its process), so the
// person may wait for it or quit; or the lock file itself cannot be used,
// so the start stops and says why and where. Neither case ever goes on to
// open the store beside another owner.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "platform/ownership_lock.h"

class QMessageBox;

namespace tolvane::shell {

// Who holds the store, as the lock file says it.
struct StoreHolder {
    std::string description;  // "process 12 (tolvane-upload)", or "another program"
    long pid = 0;             // 0 when not known
    std::string program;      // empty when not known
};

// "tolvane-upload (process 12) is uploading with this store", ...
QString describeStoreHolder(const StoreHolder& holder);

// The alert of a held store, not yet shown: the holder, the store's file,
// and, when the running copy could not be reached because the socket's
// folder was refused, which folder and why (`handOverFailure`). Its "Wait"
// button (object name "waitForStore") keeps it up and says it waits; "Quit"
// (object name "quitWaitingForStore") closes it.
QMessageBox* makeStoreHeldAlert(const StoreHolder& holder, const std::filesystem::path& storeFile,
                                const QString& handOverFailure);

// The alert of a lock file that cannot be used, not yet shown.
QMessageBox* makeStoreLockRefusedAlert(const std::filesystem::path& lockFile, const std::string& reason);

// How a wait for the store ended.
struct StoreWaitResult {
    std::shared_ptr<OwnershipLock> lock;  // the store is this process's now
    std::string refusal;                  // or the lock file became unusable meanwhile
    bool handedOver = false;              // or the holder's window took the request
    // None of these: the person quit.
};

// Shows the held store's alert and tries the lock again every `interval`
// by the process clock, off the main thread, while the event loop runs;
// returns once the lock is taken (the alert closes), the lock file turns
// unusable, or the person quits. `handOver`, when set, is tried on the same
// thread before each attempt: a copy of the application that holds the
// store while it starts begins to listen a moment later, and then takes
// the request. Needs the main queue bound to Qt.
StoreWaitResult waitForStore(const std::filesystem::path& lockFile, const StoreHolder& holder,
                             const std::filesystem::path& storeFile, const QString& handOverFailure,
                             std::function<bool()> handOver = {},
                             std::chrono::milliseconds interval = std::chrono::milliseconds(500));

}  // namespace tolvane::shell
