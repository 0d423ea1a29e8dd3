#pragma once
// The steps of start-up and termination that need no window. The shell
// runs them around its own (showing the window, the launch-at-login offer,
// the credential alert).

#include "presentation/application_services.h"

namespace tolvane {

// After the services are registered, in this order: counts the launch
// (engagement event launchApp) when someone is signed in (a stored token
// and user record), tracks "App Open" / "Launch" and sends the usage signal
// "App.Launched", signed in or not. Main thread; returns whether someone is
// signed in.
bool announceLaunch(const ApplicationServices& services);

// Logs "Application will terminate.", saves the watched folders and stops
// the manual and the automatic uploads (UploadManager::stopForQuit,
// AutoUploadManager::stopForQuit). No
// feature flag is read here: copying the log to the clipboard stays the
// user's own command and is never done at exit.
void terminateApplication(const ApplicationServices& services);

}  // namespace tolvane
