#pragma once
// The running application: start-up in its fixed order, the window, the
// process-wide reaction to a refused upload credential, and termination.
//
// Start-up: refuse to start without a display (a message and status 3,
// instead of Qt's abort); bind the main queue to the event loop; take the
// store's ownership lock, or hand the request to the copy that holds it and
// exit (status 0), or, when nobody answers, show an alert that names the
// holder and waits for the store (the window opens once it is free; Quit
// exits with kExitStoreHeld); a lock file that cannot be used (a link, a
// folder, another user's file) stops the start with an alert that says why
// and where (status 1), never a second owner; listen for later starts (a
// failure is said in the window); install the consumer
// credential (missing: the window says where it goes); register the
// services; count the launch when someone is signed in; show the window
// with its menu bar and the tray item;
// offer launch at login once; observe "uploadingAuthError"; configure the
// watched folders' providers. Termination saves the watched folders; the
// clipboard is never written unasked.

#include <memory>

namespace tolvane::shell {

// Another program (a copy of the application, tolvane-upload) holds the
// store, did not take the request, and the person quit rather than wait.
inline constexpr int kExitStoreHeld = 4;
// The store could not be opened (the window said why). tolvane-upload's
// statuses mean the same.
inline constexpr int kExitStoreFailed = 5;

struct ShellOptions {
    bool offerLaunchAtLogin = true;
};

// Runs the application; returns the process's exit status.
int runShellApplication(int argc, char** argv, const ShellOptions& options = {});

// True when some display is reachable (X11, Wayland, or a platform chosen
// explicitly through QT_QPA_PLATFORM).
bool hasDisplay();

}  // namespace tolvane::shell
