/*
 * Backs the Schedule pane with the group defaults. Getters read each key and fall back to the
 * ScheduleWindow defaults when the stored value is absent or of the wrong kind; a day falls back
 * to true. Setters write the key and then call changed, which logs and runs evaluatePause so the
 * scheduler checks the window again.
 */
#include "presentation/schedule_preferences.h"

#include <cmath>

#include "autoupload/schedule_window.h"
#include "autoupload/upload_scheduler.h"
#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
constexpr double secondsPerDay = 86400.0;
}

std::optional<TimeOfDay> timeOfDayFromSeconds(double seconds) {
    // 86400 is let through so that an end of day stored as 24:00 reads as 0:00 after the modulo.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > secondsPerDay) return std::nullopt;
    // The fraction is dropped: 37830.7 gives 37830, which is 10 hours and 1830 seconds, so 10:30.
    const auto whole = static_cast<int>(seconds) % 86400;
    return TimeOfDay{whole / 3600, whole % 3600 / 60};
}

double secondsAfterMidnight(TimeOfDay time) {
    return static_cast<double>(time.hour) * 3600.0 + static_cast<double>(time.minute) * 60.0;
}

SchedulePreferences::SchedulePreferences(std::shared_ptr<UserDefaults> groupDefaults,
                                         std::function<void()> evaluatePause,
                                         std::function<void(bool)> scheduleConfigured)
    : defaults_(std::move(groupDefaults)),
      evaluatePause_(std::move(evaluatePause)),
      scheduleConfigured_(std::move(scheduleConfigured)) {}

bool SchedulePreferences::boolAt(const char* key, bool fallback) const {
    const nlohmann::json value = defaults_->object(key);
    // A stored 1 or "yes" is not a boolean and reads as the fallback.
    return value.is_boolean() ? value.get<bool>() : fallback;
}

TimeOfDay SchedulePreferences::timeAt(const char* key, double fallbackSeconds) const {
    const nlohmann::json value = defaults_->object(key);
    if (value.is_number()) {
        if (auto time = timeOfDayFromSeconds(value.get<double>())) return *time;
    }
    // The fallback must itself lie in 0...86400, or the dereference has no value.
    return *timeOfDayFromSeconds(fallbackSeconds);
}

bool SchedulePreferences::isScheduleEnabled() const {
    return boolAt(UploadSchedulerKey::scheduleAutoUploads, ScheduleWindow{}.enabled);
}

void SchedulePreferences::setScheduleEnabled(bool enabled) {
    defaults_->set(UploadSchedulerKey::scheduleAutoUploads, enabled);
    changed();
    // Reports the value read back, so the callback sees what the defaults now hold.
    if (scheduleConfigured_) scheduleConfigured_(isScheduleEnabled());
}

TimeOfDay SchedulePreferences::startTime() const {
    return timeAt(UploadSchedulerKey::autoUploadStartTime, ScheduleWindow{}.startSeconds);
}

TimeOfDay SchedulePreferences::endTime() const {
    return timeAt(UploadSchedulerKey::autoUploadEndTime, ScheduleWindow{}.endSeconds);
}

void SchedulePreferences::setStartTime(TimeOfDay time) {
    defaults_->set(UploadSchedulerKey::autoUploadStartTime, secondsAfterMidnight(time));
    changed();
}

void SchedulePreferences::setEndTime(TimeOfDay time) {
    defaults_->set(UploadSchedulerKey::autoUploadEndTime, secondsAfterMidnight(time));
    changed();
}

bool SchedulePreferences::isDayEnabled(int weekday) const {
    if (weekday < 0 || weekday > 6) return false;
    // A day with no stored value counts as enabled.
    return boolAt(UploadSchedulerKey::days[weekday], true);
}

void SchedulePreferences::setDayEnabled(int weekday, bool enabled) {
    if (weekday < 0 || weekday > 6) return;
    defaults_->set(UploadSchedulerKey::days[weekday], enabled);
    changed();
}

void SchedulePreferences::paneWillClose() {
    // Runs without logging, unlike changed.
    if (evaluatePause_) evaluatePause_();
}

void SchedulePreferences::changed() {
    TNLogger::shared().debug(LogSystem::ui, "Scheduled upload user preferences changed.");
    if (evaluatePause_) evaluatePause_();
}

}  // namespace tolvane
