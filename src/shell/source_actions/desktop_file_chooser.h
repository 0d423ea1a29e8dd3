#pragma once
// File and folder choosers are the desktop's own (GTK, KDE or the XDG
// desktop portal, as Qt's platform theme provides them), so people get the
// dialog they know, with its bookmarks and recent places; where the
// platform theme has none, Qt's own dialog stands in.
//
// TOLVANE_QT_FILE_DIALOG=1 forces Qt's own dialog: tests that type into the
// chooser need widgets of this process to drive.

class QFileDialog;

namespace tolvane::shell {

// True when the environment asks for Qt's own chooser.
bool qtFileDialogForced();

// Sets the chooser to the desktop's dialog, or Qt's own when forced.
void useDesktopChooser(QFileDialog& dialog);

}  // namespace tolvane::shell
