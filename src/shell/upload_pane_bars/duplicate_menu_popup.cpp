#include "shell/upload_pane_bars/duplicate_menu_popup.h"

#include <QCursor>
#include <QPointer>

#include "core/string_helpers.h"
#include "shell/upload_pane_bars/pane_menu_builder.h"

namespace tolvane::shell {

QMenu* popUpDuplicateMenu(const std::vector<PaneMenuEntry>& entries, QWidget* pane, QPoint globalPosition) {
    // Called by the button that opens it.
    QMenu* menu = buildPaneMenu(entries, QString::fromStdString(localized("Resolve…")), pane);
    menu->setObjectName("duplicateMenu");
    // Built anew for every press: the old one must not pile up under the pane.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
    return menu;
}

std::function<void(std::vector<PaneMenuEntry>)> duplicateMenuPopup(QWidget* pane) {
    return [pane = QPointer<QWidget>(pane)](std::vector<PaneMenuEntry> entries) {
        if (!pane) return;
        popUpDuplicateMenu(entries, pane, QCursor::pos());
    };
}

}  // namespace tolvane::shell
