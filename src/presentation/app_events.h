#pragma once
// The application's own analytics events, beside the upload events the
// upload managers raise (uploads/upload_analytics.h). Category, action,
// label, value and screen name are what the collector sees, character for
// character.

#include "uploads/upload_analytics.h"

namespace tolvane::AppEvents {

// "Upload" / "Added to Queue", value the count, screen name the place.
AppEvent uploadsQueued(long long count, ScreenName location);
// "Settings" / "Configure Upload Schedule", label "Enabled" or "Disabled".
AppEvent uploadScheduleConfigured(bool enabled);
// "App Open" / "Launch".
AppEvent appLaunch();
// "Logout" / "Logout".
AppEvent logout();
// "Settings" / "Help".
AppEvent openOnlineHelp();
// "Login" / "Forgot Password".
AppEvent forgotPassword();
// "Trial" / "Trial Sign Up".
AppEvent startFreeTrial();

}  // namespace tolvane::AppEvents
