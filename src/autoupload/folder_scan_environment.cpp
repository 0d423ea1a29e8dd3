/*
 * Keeps one process-wide scan environment behind a mutex, so installing a new one and reading the
 * current one never overlap.
 */
#include "autoupload/folder_scan_environment.h"

#include <mutex>

namespace tolvane {

namespace {

std::mutex& environmentMutex() {
    static std::mutex mutex;
    return mutex;
}

FolderScanEnvironment& installed() {
    static FolderScanEnvironment environment;
    return environment;
}

}  // namespace

FolderScanEnvironment currentFolderScanEnvironment() {
    std::lock_guard lock(environmentMutex());
    // Returns a copy made while the lock is held, so a caller never sees a half-replaced
    // environment.
    return installed();
}

void setFolderScanEnvironment(FolderScanEnvironment environment) {
    std::lock_guard lock(environmentMutex());
    installed() = std::move(environment);
}

}  // namespace tolvane
