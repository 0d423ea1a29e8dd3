#pragma once
// The preferences window's link to the running application's services: the
// signed-in account from the main context and sign-out through the user
// manager. The caller owns `statusItem`, `launchAtLogin` and `schedule`
// (they outlive the window) and adds the analytics event if it sends one.

#include "application/application_services.h"
#include "shell/preferences/preferences_window.h"

namespace tolvane {

PreferencesServices preferencesServicesFor(const ApplicationServices& services, StatusItemSetting& statusItem,
                                           LaunchAtLogin* launchAtLogin, SchedulePreferences& schedule);

// The schedule pane's model over the scheduler's keys and its evaluation.
SchedulePreferences schedulePreferencesFor(const ApplicationServices& services);

}  // namespace tolvane
