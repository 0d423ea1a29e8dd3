#pragma once
// What `tolvane` does once its command line was read: checks the
// information file (1 when it is broken), removes leftover upload
// snapshots, sets the product token, then runs the window (built with the
// GUI) or, with `check` (or without the GUI), reports the core services'
// state. Kept apart from main() so end-to-end tests start the application
// exactly as the executable does.

namespace tolvane {

// Main thread; returns the process's exit status.
int startApplication(int argc, char** argv, bool check);

// Ends the process with `status` once startApplication returned, without
// the exit handlers: the process-wide executors' threads (the request
// queue's, the session's) still run, and static objects destroyed under
// them would be used after they are freed. Output is flushed first, and a
// leak-checking build checks for leaks here instead.
[[noreturn]] void endProcess(int status);

}  // namespace tolvane
