#pragma once
// The preferences window's link to the running application's services: the
// signed-in account from the main context, its avatar through the remote
// image cache, sign-out through the user manager followed by the logout
// event and the "User.Logout" signal. The caller owns `statusItem`,
// `launchAtLogin` and `schedule` (they outlive the window).

#include "presentation/application_services.h"
#include "shell/preferences/preferences_window.h"

namespace tolvane {

PreferencesServices preferencesServicesFor(const ApplicationServices& services, StatusItemSetting& statusItem,
                                           LaunchAtLogin* launchAtLogin, SchedulePreferences& schedule);

// The schedule pane's model over the scheduler's keys and its evaluation;
// switching the schedule on or off tracks "uploadScheduleConfigured".
SchedulePreferences schedulePreferencesFor(const ApplicationServices& services);

}  // namespace tolvane
