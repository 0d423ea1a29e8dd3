#include "presentation/preferences_tab_memory.h"

namespace tolvane {

int restoredPreferencesTab(const UserDefaults& defaults, int tabCount) {
    const nlohmann::json value = defaults.object(kSelectedPreferencesTabKey);
    // Range checked before converting: a stored 1e300 or -3 opens the first.
    if (!value.is_number_integer()) return 0;
    const auto index = value.get<std::int64_t>();
    return index >= 0 && index < tabCount ? static_cast<int>(index) : 0;
}

bool rememberPreferencesTab(UserDefaults& defaults, int index, bool windowVisible) {
    if (!windowVisible || index < 0) return false;
    return defaults.set(kSelectedPreferencesTabKey, index);
}

}  // namespace tolvane
