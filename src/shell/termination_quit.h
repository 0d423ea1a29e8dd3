#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout or a shutdown, Ctrl+C in the
// terminal that started the window) quit the application as its Quit
// command does: transfers stopped, rows saved, the store's log merged, exit
// status 0. The handler only writes into a pipe (platform/
// termination_signals.h); a socket notifier reads it on the main thread and
// quits there.

namespace tolvane::shell {

// Main thread, once the QApplication exists (idempotent). Without the pipe
// the signals keep their default, logged.
void quitOnTerminationSignals();

// Whether a signal asked to quit already: one that came while a start-up
// alert ran a loop of its own, before the application's loop started.
bool terminationRequested();

}  // namespace tolvane::shell
