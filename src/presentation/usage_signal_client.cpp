/*
 * Logs usage signals with the identifier from the first initialize call; the mutex guards only
 * that identifier.
 */
#include "presentation/usage_signal_client.h"

#include "core/logging/log_system.h"

namespace tolvane {

void LoggedUsageSignalClient::initialize(const std::string& appID) {
    std::lock_guard lock(mutex_);
    if (!appID_) appID_ = appID;
}

void LoggedUsageSignalClient::send(const std::string& name, const std::map<std::string, std::string>& parameters) {
    std::string appID;
    {
        std::lock_guard lock(mutex_);
        if (!appID_) return;
        // The identifier is copied so that the text is built and logged outside the lock;
        // parameters join in key order, as in "Count=3, Strategy=Allow Duplicate".
        appID = *appID_;
    }
    std::string text;
    for (const auto& [key, value] : parameters) {
        if (!text.empty()) text += ", ";
        text += key + "=" + value;
    }
    TNLogger::shared().info(LogSystem::app, "Usage signal {} [{}] ({})", name, text, appID);
}

}  // namespace tolvane
