#pragma once
// The keyboard focus around an alert. A window manager hands the keyboard
// to a window that opens and back to the one below when it closes; without
// one (a kiosk, a test server, some remote sessions) nobody does, and a
// keyboard-only or screen-reader user is left with the focus nowhere. So an
// alert takes the keyboard itself when it shows, and on closing gives it
// back to the widget that had it in the window (or sheet) it came from. A
// window of ours that opens over it meanwhile (a wait sheet) borrows the
// keyboard and, as it goes, the alert takes it back; so it does whenever
// the window it came from, which it blocks, is activated while it is up
// (however late the window system says so).
// Every alert of the shell uses this (shell/common/alerts.h does it for
// the alerts it makes).

class QDialog;

namespace tolvane::shell {

// Call before the alert opens; the watch goes with the alert.
void keepKeyboardWithAlert(QDialog* alert);

}  // namespace tolvane::shell
