#pragma once
// The duplicate section's menu (the answers of
// presentation/upload_pane/duplicate_answers.h) popped up over the pane when its "Resolve…" button is pressed.

#include <functional>
#include <vector>

#include <QMenu>
#include <QPoint>

#include "presentation/upload_pane/pane_menu_entry.h"

namespace tolvane::shell {

// Shows the menu with its top-left corner at `globalPosition`; it is
// deleted once closed. The menu's object name is "duplicateMenu".
QMenu* popUpDuplicateMenu(const std::vector<PaneMenuEntry>& entries, QWidget* pane, QPoint globalPosition);

// The hook the gallery's source calls with the menu's entries. The source
// names no button, and the hook runs from the button's click, so the menu
// opens at the pointer, which is on the button. Once `pane` is gone the
// hook shows nothing.
std::function<void(std::vector<PaneMenuEntry>)> duplicateMenuPopup(QWidget* pane);

}  // namespace tolvane::shell
