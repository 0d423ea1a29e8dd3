#include "shell/preferences/preferences_wiring.h"

#include "presentation/app_events.h"
#include "presentation/signed_in_account.h"
#include "imagecache/remote_image_cache.h"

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
    // After the window closed: the event, then the usage signal.
    result.signedOut = [analytics = services.appAnalytics] {
        if (!analytics) return;
        analytics->track(AppEvents::logout());
        const auto signal = Analytics::Signal::userLogout();
        analytics->signal(signal.name, signal.parameters);
    };
    // The avatar through the remote image cache (memory, disk, one download
    // per address); its completion runs on the main thread.
    result.fetchImage = [](const std::string& url, std::function<void(std::optional<RemoteImage>)> done) {
        TNRemoteImageCache::shared().getImage(url, [done = std::move(done)](std::optional<RemoteImage> image,
                                                                            std::optional<ClientError>) {
            done(std::move(image));
        });
    };
    return result;
}

SchedulePreferences schedulePreferencesFor(const ApplicationServices& services) {
    return SchedulePreferences(
        services.groupDefaults,
        [scheduler = services.uploadScheduler] {
            if (scheduler) scheduler->evaluatePause();
        },
        // Only the schedule's own switch is tracked, with its new state.
        [analytics = services.appAnalytics](bool enabled) {
            if (analytics) analytics->track(AppEvents::uploadScheduleConfigured(enabled));
        });
}

}  // namespace tolvane
