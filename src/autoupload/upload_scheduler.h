#pragma once
// Decides whether uploading is paused and why: the user's own pause holds
// both upload managers; the optional weekly window holds only the automatic
// uploads outside it. Both rules live in the application group's user
// defaults (eleven keys, registered here). The decision is made again at
// construction, one second past every whole minute (on the process clock),
// when the user pauses or resumes, and when the schedule preferences change;
// a change is written into the managers' pause and announced with
// "uploadingPaused" or "uploadingResumed" (object: the scheduler).
//
// Outside the window the automatic pause carries the start of the next
// window on an enabled weekday as its resume date.
//
// Main-thread object.

#include <functional>
#include <memory>
#include <optional>

#include "autoupload/schedule_window.h"
#include "platform/notification_center.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"
#include "uploads/upload_pause.h"

namespace tolvane {

namespace UploadSchedulerKey {
inline constexpr const char* userPausedUploading = "userPausedUploading";
inline constexpr const char* scheduleAutoUploads = "scheduleAutoUploads";
inline constexpr const char* autoUploadStartTime = "autoUploadStartTime";
inline constexpr const char* autoUploadEndTime = "autoUploadEndTime";
// Sunday first, as weekdays are counted.
inline constexpr const char* days[7] = {"scheduleAutoUploadOnSunday",   "scheduleAutoUploadOnMonday",
                                        "scheduleAutoUploadOnTuesday",  "scheduleAutoUploadOnWednesday",
                                        "scheduleAutoUploadOnThursday", "scheduleAutoUploadOnFriday",
                                        "scheduleAutoUploadOnSaturday"};
}  // namespace UploadSchedulerKey

// How the scheduler reads and sets one upload manager's pause.
struct PauseControl {
    std::function<std::optional<UploadPause>()> get;
    std::function<void(std::optional<UploadPause>)> set;
};

class UploadScheduler {
public:
    UploadScheduler(std::shared_ptr<UserDefaults> userDefaults, PauseControl uploadManager,
                    PauseControl autoUploadManager);
    ~UploadScheduler();
    UploadScheduler(const UploadScheduler&) = delete;
    UploadScheduler& operator=(const UploadScheduler&) = delete;

    void setUserPaused(bool paused);
    void evaluatePause();
    bool isWithinSchedule() const;
    void registerDefaults();
    // Removes the eleven keys, so the registered defaults apply again.
    void resetForLogout();

    // The window as the defaults hold it now.
    ScheduleWindow window() const;

private:
    std::shared_ptr<UserDefaults> userDefaults_;
    PauseControl uploadManager_;
    PauseControl autoUploadManager_;
    std::unique_ptr<Timer> timer_;
    ScopedObserver logoutObserver_;
};

// Times of day as seconds after local midnight, and back.
class TimeIntervalValueTransformer {
public:
    // Start of today plus the seconds, for a number; none for anything else.
    static std::optional<WallTime> transformedValue(const nlohmann::json& value);
    // Seconds from the start of today to the date (negative before it).
    static double reverseTransformedValue(WallTime date);
    static std::optional<WallTime> dateForSecondsAfterMidnight(double seconds);
};

}  // namespace tolvane
