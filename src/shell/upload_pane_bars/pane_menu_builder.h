#pragma once
// Turns the headless menu entries of the upload pane into a QMenu.

#include <vector>

#include <QMenu>

#include "presentation/upload_pane/pane_menu_entry.h"

namespace tolvane::shell {

// A new menu owned by `parent`; choosing an entry runs it. `name` is what
// assistive technology calls the popup (a submenu is called by its title).
QMenu* buildPaneMenu(const std::vector<PaneMenuEntry>& entries, const QString& name, QWidget* parent);

}  // namespace tolvane::shell
