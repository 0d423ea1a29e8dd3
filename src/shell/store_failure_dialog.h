#pragma once
// The dialog a person sees when the uploads' database cannot be opened at
// start-up: what failed and where the file is, with a button that shows the
// folder in the file manager. Started from the desktop's menu, a line on
// standard error would reach nobody.

#include <QString>

#include "store/stack/data_manager.h"

class QMessageBox;

namespace tolvane::shell {

// The dialog, not yet shown (the caller runs it; tests look at it).
QMessageBox* makeStoreFailureDialog(const DataManager::OpenFailure& failure);

// Shows it and waits for the user; the application then ends.
void showStoreFailure(const DataManager::OpenFailure& failure);

}  // namespace tolvane::shell
