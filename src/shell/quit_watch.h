#pragma once
// Quit (the menu, the tray, Ctrl+Q, the end of the desktop session) first
// asks every window to close, and one window refusing stops the quit. The
// windows that refuse the user's close (the sign-in sheet while nobody is
// signed in; the main window's first close without a tray, which explains
// itself first) ask here whether the application is quitting, and then let
// the close through.

namespace tolvane::shell {

// Starts watching for the application's quit (idempotent; main thread,
// after the QApplication exists).
void watchForQuit();

// True from the quit's start until the event loop runs again (it runs
// again only when some window stopped the quit).
bool isQuitting();

}  // namespace tolvane::shell
