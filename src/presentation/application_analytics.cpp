/*
 * Forwards upload reports: events, wrapped as TrackableAppEvent, go to the tracker and signals to
 * the usage-signal facade; a null sink drops them.
 */
#include "presentation/application_analytics.h"

#include "presentation/trackable_app_event.h"

namespace tolvane {

void ApplicationAnalytics::track(const AppEvent& event) {
    if (tracker_) tracker_->track(std::make_shared<TrackableAppEvent>(event));
}

void ApplicationAnalytics::signal(const std::string& name, const std::map<std::string, std::string>& parameters) {
    if (usageSignals_) usageSignals_->send(name, parameters);
}

}  // namespace tolvane
