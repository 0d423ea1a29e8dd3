#pragma once
// The preferences window opens on the tab chosen last: "selectedPreferencesTab"
// in the application group's defaults. Only choices the user made while the
// window was on screen are remembered, so the window's own selection while
// it is built never overwrites the stored one.

#include "platform/user_defaults.h"

namespace tolvane {

inline constexpr const char* kSelectedPreferencesTabKey = "selectedPreferencesTab";

// The tab to open: the stored index when it names one of `tabCount` tabs,
// else the first (absent, negative, too large, or not a number).
int restoredPreferencesTab(const UserDefaults& defaults, int tabCount);

// Stores `index` when the window is visible; false when nothing was stored.
bool rememberPreferencesTab(UserDefaults& defaults, int index, bool windowVisible);

}  // namespace tolvane
