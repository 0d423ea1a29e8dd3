#pragma once
// The Schedule pane without widgets: reads and writes the upload schedule's
// keys (registered by UploadScheduler) and has the pause decided again after
// every change, so a new window applies at once.
//
// Times of day are kept as seconds after midnight and shown as a clock time.
// They are converted by arithmetic on the clock time (10:00 is 36000), never
// through today's date: on a day the clocks change, local midnight is not
// 24 hours from the next one, and a round trip through a date would move the
// time by an hour.

#include <functional>
#include <memory>
#include <optional>

#include "platform/user_defaults.h"

namespace tolvane {

struct TimeOfDay {
    int hour = 0;    // 0...23
    int minute = 0;  // 0...59
    bool operator==(const TimeOfDay&) const = default;
};

// None for anything outside 0...86400 or not finite; 86400 reads as 0:00.
std::optional<TimeOfDay> timeOfDayFromSeconds(double seconds);
double secondsAfterMidnight(TimeOfDay time);

class SchedulePreferences {
public:
    // `evaluatePause`: UploadScheduler::evaluatePause. `scheduleConfigured`:
    // told of the schedule switch only (an analytics event), may be empty.
    SchedulePreferences(std::shared_ptr<UserDefaults> groupDefaults, std::function<void()> evaluatePause,
                        std::function<void(bool)> scheduleConfigured = {});

    bool isScheduleEnabled() const;
    void setScheduleEnabled(bool enabled);

    // A stored value that is no time of day reads as the registered default.
    TimeOfDay startTime() const;
    TimeOfDay endTime() const;
    void setStartTime(TimeOfDay time);
    void setEndTime(TimeOfDay time);

    // 0 Sunday ... 6 Saturday; other indexes read false and change nothing.
    bool isDayEnabled(int weekday) const;
    void setDayEnabled(int weekday, bool enabled);

    // The pane is closing: the scheduler decides once more.
    void paneWillClose();

private:
    bool boolAt(const char* key, bool fallback) const;
    TimeOfDay timeAt(const char* key, double fallbackSeconds) const;
    void changed();

    std::shared_ptr<UserDefaults> defaults_;
    std::function<void()> evaluatePause_;
    std::function<void(bool)> scheduleConfigured_;
};

}  // namespace tolvane
