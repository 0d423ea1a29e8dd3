#include "shell/common/sheet_frame.h"

#include <QDialog>

namespace tolvane::shell {

void frameAsSheet(QDialog& sheet) {
    // A dialog that customises its frame and asks for no title, no menu and
    // no buttons: Qt asks the window manager for no decoration.
    sheet.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    sheet.setWindowModality(Qt::WindowModal);
}

}  // namespace tolvane::shell
