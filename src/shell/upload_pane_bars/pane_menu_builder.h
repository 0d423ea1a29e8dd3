#pragma once
// Turns the headless menu entries of the upload pane into a QMenu.

#include <vector>

#include <QMenu>

#include "presentation/upload_pane/pane_menu_entry.h"

namespace tolvane::shell {

// A new menu owned by `parent`; choosing an entry runs it.
QMenu* buildPaneMenu(const std::vector<PaneMenuEntry>& entries, QWidget* parent);

}  // namespace tolvane::shell
