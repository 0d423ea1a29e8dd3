#include "shell/preferences/preferences_wiring.h"

#include "application/signed_in_account.h"

namespace tolvane {

PreferencesServices preferencesServicesFor(const ApplicationServices& services, StatusItemSetting& statusItem,
                                           LaunchAtLogin* launchAtLogin, SchedulePreferences& schedule) {
    PreferencesServices result;
    result.groupDefaults = services.groupDefaults;
    result.statusItem = &statusItem;
    result.launchAtLogin = launchAtLogin;
    result.schedule = &schedule;
    result.account = [users = services.userManager, data = services.dataManager]() -> AccountSummary {
        if (!users || !data) return {};
        const auto context = data->mainContext();
        if (!context) return {};
        return signedInAccount(*users, *context).value_or(AccountSummary{});
    };
    result.logout = [users = services.userManager] {
        if (users) users->logout();
    };
    return result;
}

SchedulePreferences schedulePreferencesFor(const ApplicationServices& services) {
    return SchedulePreferences(services.groupDefaults, [scheduler = services.uploadScheduler] {
        if (scheduler) scheduler->evaluatePause();
    });
}

}  // namespace tolvane
