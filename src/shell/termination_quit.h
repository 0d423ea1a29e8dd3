#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout or a shutdown, Ctrl+C in the
// terminal that started the window) quit the application as its Quit
// command does: transfers stopped, rows saved, the store's log merged, exit
// status 0. The handler only writes into a pipe (platform/
// termination_signals.h); a socket notifier reads it on the main thread and
// quits there.

class QDialog;

namespace tolvane::shell {

// Main thread, once the QApplication exists (idempotent). Without the pipe
// the signals keep their default, logged.
void quitOnTerminationSignals();

// Whether a signal asked to quit already: one that came while a start-up
// alert ran a loop of its own, before the application's loop started.
bool terminationRequested();

// A start-up alert that runs a loop of its own before the application's
// (the store held, the lock file unusable): a signal closes it as its Quit
// does (rejected), at once if one came already. The application's quit
// cannot: it does nothing before the application's loop runs.
void closeOnTerminationRequest(QDialog* alert);

}  // namespace tolvane::shell
