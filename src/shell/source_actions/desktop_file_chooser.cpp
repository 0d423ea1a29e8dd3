#include "shell/source_actions/desktop_file_chooser.h"

#include <cstdlib>
#include <cstring>

#include <QFileDialog>

namespace tolvane::shell {

bool qtFileDialogForced() {
    const char* value = std::getenv("TOLVANE_QT_FILE_DIALOG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void useDesktopChooser(QFileDialog& dialog) {
    // Qt falls back to its own dialog by itself when the platform theme
    // offers no native one, so only the forced case needs the option.
    dialog.setOption(QFileDialog::DontUseNativeDialog, qtFileDialogForced());
}

}  // namespace tolvane::shell
