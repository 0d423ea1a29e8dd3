#pragma once
// Says so when the upload rows could not be written (a full disk, a damaged
// store): the postings of "uploadStoreNotSaved" (from any thread) hop to the
// main queue, where one window-modal alert names the store file and the
// error. Further failures while it is up are folded into it; after it is
// dismissed the next failure is said again.

#include <filesystem>
#include <memory>

#include "platform/notification_center.h"

class QWidget;

namespace tolvane::shell {

class StoreNotSavedAlert {
public:
    StoreNotSavedAlert(QWidget* window, std::filesystem::path storeFile,
                       NotificationCenter& center = NotificationCenter::defaultCenter());
    ~StoreNotSavedAlert();
    StoreNotSavedAlert(const StoreNotSavedAlert&) = delete;
    StoreNotSavedAlert& operator=(const StoreNotSavedAlert&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    ScopedObserver observer_;
};

}  // namespace tolvane::shell
