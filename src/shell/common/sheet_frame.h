#pragma once
// A sheet (the sign-in sheet, the wait sheet) belongs to its window: it is
// window-modal over it and has nothing of a window of its own, so its frame
// offers no buttons. A window manager draws minimise, maximise and close on
// any dialog it frames, whatever the dialog's hints say, and none of them
// could do anything to a sheet: so a sheet asks for no frame at all (no
// title bar, no buttons), and lies over its window as it does on a desktop
// that attaches sheets to their windows.

class QDialog;

namespace tolvane::shell {

// Call before the dialog is first shown.
void frameAsSheet(QDialog& sheet);

}  // namespace tolvane::shell
