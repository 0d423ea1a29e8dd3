#pragma once
// The tray item's entries that act on the main window and the application:
// Open brings the (possibly closed) window back, Preferences runs the
// application menu's command, so it makes the same sign-in check (signed
// out: a beep), Quit quits. The window learns whether the tray is there to
// come back through, for the note on its first close.

#include <functional>

#include "shell/tray/status_tray_item.h"

namespace tolvane::shell {

class ApplicationMenuBar;
class MainWindow;

void connectTrayToWindow(StatusTrayActions& actions, MainWindow& window, ApplicationMenuBar& menu,
                         std::function<void()> quit);

// Whether `tray` shows an icon in a tray host the desktop provides.
bool trayIsShown(const StatusTrayItem& tray);

// Shows a window that may be hidden, minimised or behind others.
void bringToFront(QWidget& window);

}  // namespace tolvane::shell
