/*
 * Builds a QMenu from pane menu entries, recursing into submenus, so a nested entry list becomes
 * nested menus owned by their parent menu.
 */
#include "shell/upload_pane_bars/pane_menu_builder.h"

namespace tolvane::shell {
namespace {

// A title is shown as written: "&" is no mnemonic marker here.
QString menuTitle(const std::string& title) { return QString::fromStdString(title).replace('&', "&&"); }

// Each entry becomes a separator, a submenu when it has children, or an action; a submenu entry's
// own run is never connected.
void fill(QMenu* menu, const std::vector<PaneMenuEntry>& entries) {
    for (const PaneMenuEntry& entry : entries) {
        if (entry.isSeparator) {
            menu->addSeparator();
        } else if (!entry.submenu.empty()) {
            QMenu* inner = menu->addMenu(menuTitle(entry.title));
            inner->setAccessibleName(QString::fromStdString(entry.title));
            inner->setEnabled(entry.enabled);
            fill(inner, entry.submenu);
        } else {
            QAction* action = menu->addAction(menuTitle(entry.title));
            action->setEnabled(entry.enabled);
            // Connected with the menu as context, so the connection ends with the menu; an entry
            // without run still shows but does nothing when chosen.
            if (entry.run) QObject::connect(action, &QAction::triggered, menu, [run = entry.run] { run(); });
        }
    }
}

}  // namespace

QMenu* buildPaneMenu(const std::vector<PaneMenuEntry>& entries, const QString& name, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(name);
    fill(menu, entries);
    return menu;
}

}  // namespace tolvane::shell
