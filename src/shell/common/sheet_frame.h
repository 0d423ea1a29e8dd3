#pragma once
// A sheet (the sign-in sheet, the wait sheet) belongs to its window: it is
// window-modal over it and has nothing of a window of its own, so its frame
// offers no buttons. A window manager draws minimise, maximise and close on
// any dialog it frames, whatever the dialog's hints say, and none of them
// could do anything to a sheet: so a sheet asks for no frame at all (no
// title bar, no buttons), and lies over its window as it does on a desktop
// that attaches sheets to their windows.

#include <QRect>
#include <QSize>

class QDialog;

namespace tolvane::shell {

// Call before the dialog is first shown.
void frameAsSheet(QDialog& sheet);

// A sheet is no larger than the available area (without panels) of the
// screen it opens on, less a margin on each side: on a small or scaled
// screen (1280 x 800 at 200 % leaves 640 x 400) it shrinks, and its content
// scrolls. Sizes in Qt's device-independent pixels.
inline constexpr int kSheetScreenMargin = 16;
QSize sheetSizeWithin(const QSize& wanted, const QRect& available);

// Fixes `sheet` at `wanted` made to fit the screen of the window it belongs
// to (its parent's). Call before it is shown. Main thread.
void sizeSheetForItsScreen(QDialog& sheet, const QSize& wanted);

}  // namespace tolvane::shell
