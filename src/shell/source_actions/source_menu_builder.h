#pragma once
// A row's context menu as a QMenu, built from its description
// (application/source_actions/source_menu.h); each item runs its command
// through SourceActions. The RAW item passes the check state it showed when
// the menu opened, so choosing a checked item turns RAW files off.

#include <memory>

#include "presentation/source_actions/source_actions.h"

class QMenu;
class QWidget;

namespace tolvane::shell {

// None for a row without a menu (a section header). The actions must outlive
// the menu; the menu is the caller's (parented to `parent`).
QMenu* buildSourceMenu(const SourceItem& item, SourceActions& actions, QWidget* parent);

}  // namespace tolvane::shell
