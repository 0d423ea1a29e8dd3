/*
 * Builds a row's context menu from SourceActions::menuFor, with one QAction per entry, each
 * running its command back through SourceActions::perform.
 */
#include "shell/source_actions/source_menu_builder.h"

#include <QAction>
#include <QMenu>

#include "core/string_helpers.h"

namespace tolvane::shell {

QMenu* buildSourceMenu(const SourceItem& item, SourceActions& actions, QWidget* parent) {
    const auto entries = actions.menuFor(item);
    if (entries.empty()) return nullptr;
    auto* menu = new QMenu(parent);
    for (const auto& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(QString::fromStdString(localized(entry.titleKey)));
        // The title key doubles as the object name, so an action can be found by its key.
        action->setObjectName(QString::fromStdString(entry.titleKey));
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        QObject::connect(action, &QAction::triggered, menu,
                         [&actions, item, command = entry.action, shownChecked = entry.checked] {
                             actions.perform(command, item, shownChecked);
                         });
    }
    return menu;
}

}  // namespace tolvane::shell
