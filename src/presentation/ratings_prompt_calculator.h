#pragma once
// Engagement counters in the application group's defaults: launches with a
// signed-in account, queued uploads, added watched folders, and whether any
// upload succeeded. Nothing reads them to decide anything; they are only
// recorded and cleared at sign-out. Main thread.

#include <memory>
#include <string>
#include <string_view>

#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace tolvane {

class RatingsPromptCalculator {
public:
    enum class EngagementEvent { launchApp, queueUploads, addAutoUploadFolder };
    static constexpr const char* hasSuccessfulUploadsKey = "TNRatingCalculatorHasSuccessfulUploadsKey";
    static constexpr const char* lastRatedVersionKey = "TNRatingCalculatorLastRatedVersionKey";
    static constexpr const char* lastPromptKey = "TNRatingCalculatorLastPromptKey";

    // Observes "UserLoggedOutNotification" (reset) and "uploadCompleted".
    explicit RatingsPromptCalculator(std::shared_ptr<UserDefaults> userDefaults,
                                     NotificationCenter& center = NotificationCenter::defaultCenter());

    // "RatingsCounterType_" + the case's name.
    static std::string counterKey(EngagementEvent event);
    void increment(EngagementEvent event);
    void reset();
    // Sets the flag when the notification's "upload" row ended in success.
    void recordUploadCompleted(const Notification& notification);

private:
    std::shared_ptr<UserDefaults> userDefaults_;
    ScopedObserver logoutObserver_;
    ScopedObserver uploadObserver_;
};

}  // namespace tolvane
