#pragma once
// A request from outside to end the program (SIGTERM at a logout or a
// shutdown, SIGHUP when its terminal goes, SIGINT for Ctrl+C) is carried
// out as the program's own Quit, not as a crash: transfers stopped, rows
// saved, the store's log merged. The signal's handler only writes the
// signal's number into a pipe (write(2) is safe in a handler); the program
// reads it where its own loop runs: the window through a socket notifier on
// `terminationSignalFd()`, the command through `watchTerminationSignals`,
// which turns it into a task on the main queue.
//
// Threads: install once, early, from the main thread; the handler may run
// on any thread.

#include <functional>

namespace tolvane {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP (idempotent); one the
// process was started with ignored (nohup, a job in the background) stays
// ignored. False when the pipe could not be made: the signals then keep
// their default.
bool installTerminationSignalHandlers();

// The pipe's reading end (non-blocking), readable once a signal came; -1
// before the handlers are installed.
int terminationSignalFd();

// Reads what the pipe holds: the number of the first signal that came
// since the last call, or 0 for none.
int takeTerminationSignal();

// The signal's name ("SIGTERM"), for the log and the command's output.
const char* terminationSignalName(int signal);

// Installs the handlers and runs `onSignal` on the main queue with the
// signal's number, once per signal that comes (a thread of its own waits on
// the pipe for the rest of the process). False when the handlers could not
// be installed.
bool watchTerminationSignals(std::function<void(int signal)> onSignal);

}  // namespace tolvane
