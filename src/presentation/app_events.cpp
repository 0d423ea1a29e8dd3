/*
 * Builds each analytics event as a five-part AppEvent of category, action, label, value and screen
 * name, with none in every part the event does not use.
 */
#include "presentation/app_events.h"

namespace tolvane::AppEvents {

namespace {
AppEvent plain(const char* category, const char* action) {
    return {category, action, std::nullopt, std::nullopt, std::nullopt};
}
}  // namespace

AppEvent uploadsQueued(long long count, ScreenName location) {
    // The count goes in the value slot and the screen's raw value in the last slot, with no label.
    return {"Upload", "Added to Queue", std::nullopt, count, std::string(rawValue(location))};
}

AppEvent uploadScheduleConfigured(bool enabled) {
    return {"Settings", "Configure Upload Schedule", enabled ? "Enabled" : "Disabled", std::nullopt, std::nullopt};
}

AppEvent appLaunch() { return plain("App Open", "Launch"); }
AppEvent logout() { return plain("Logout", "Logout"); }
AppEvent openOnlineHelp() { return plain("Settings", "Help"); }
AppEvent forgotPassword() { return plain("Login", "Forgot Password"); }
AppEvent startFreeTrial() { return plain("Trial", "Trial Sign Up"); }

}  // namespace tolvane::AppEvents
