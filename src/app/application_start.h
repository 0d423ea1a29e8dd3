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

}  // namespace tolvane
