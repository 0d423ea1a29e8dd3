/*
 * Turns the user's pause switch and the weekly window, both read from user defaults, into the
 * pauses of the manual and automatic upload managers. evaluatePause is the one decision point, run
 * from the constructor, the minute timer, setUserPaused and any other caller of the public method.
 * It writes a pause only when it differs from what the manager holds, so minute ticks post
 * notifications only on real changes. TimeIntervalValueTransformer maps stored times of day to
 * dates on today's local day and back.
 */
#include "autoupload/upload_scheduler.h"

#include <cmath>

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

namespace {

constexpr double kDefaultStart = 79200.0;  // 22:00
constexpr double kDefaultEnd = 21600.0;    // 06:00
// A time of day stored by the preference pane lies within one day; anything
// else did not come from it and is not turned into a date.
constexpr double kMaxSecondsAfterMidnight = 86400.0;

// The date the platform uses for "never": the start of the year 4001.
WallTime distantFuture() { return fromSecondsSinceReferenceDate(63113904000.0); }

// Both ends are included: 0 and 86400 pass, while negative, NaN or infinite values fail.
bool isTimeOfDay(double seconds) {
    return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxSecondsAfterMidnight;
}

}  // namespace

UploadScheduler::UploadScheduler(std::shared_ptr<UserDefaults> userDefaults, PauseControl uploadManager,
                                 PauseControl autoUploadManager)
    : userDefaults_(std::move(userDefaults)),
      uploadManager_(std::move(uploadManager)),
      autoUploadManager_(std::move(autoUploadManager)) {
    // Registered first so that the first evaluatePause below already reads the default window and
    // switches.
    registerDefaults();
    auto& center = NotificationCenter::defaultCenter();
    logoutObserver_ = ScopedObserver(center, center.addObserver(UploadNotification::userLoggedOut,
                                                                [this](const Notification&) { resetForLogout(); }));
    // First tick one second past the next whole minute, then every minute.
    Clock& clock = currentClock();
    const auto sinceEpoch = clock.now().time_since_epoch();
    const auto intoMinute = sinceEpoch - std::chrono::duration_cast<std::chrono::minutes>(sinceEpoch);
    const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(intoMinute).count();
    // Example: at 12:34:17.6 the whole seconds into the minute are 17, so the first tick waits 44
    // s and lands at 12:35:01.6; exactly on a minute it waits 61 s.
    const std::chrono::seconds firstDelay(60 - wholeSeconds + 1);
    timer_ = Timer::repeating(mainQueue(), firstDelay, std::chrono::seconds(60), [this] { evaluatePause(); }, clock);
    // The timer's first tick can be up to 61 s away, so the pause is also decided at once.
    evaluatePause();
}

UploadScheduler::~UploadScheduler() {
    // Stops the repeating timer, whose callback uses this pointer, before the object goes.
    if (timer_) timer_->invalidate();
}

void UploadScheduler::registerDefaults() {
    nlohmann::json defaults = {
        {UploadSchedulerKey::userPausedUploading, false},
        {UploadSchedulerKey::scheduleAutoUploads, false},
        {UploadSchedulerKey::autoUploadStartTime, kDefaultStart},
        {UploadSchedulerKey::autoUploadEndTime, kDefaultEnd},
    };
    for (const char* day : UploadSchedulerKey::days) defaults[day] = true;
    userDefaults_->registerDefaults(defaults);
}

void UploadScheduler::resetForLogout() {
    TNLogger::shared().debug(LogSystem::app, "UploadScheduler handling user logout.");
    userDefaults_->remove(UploadSchedulerKey::userPausedUploading);
    userDefaults_->remove(UploadSchedulerKey::scheduleAutoUploads);
    userDefaults_->remove(UploadSchedulerKey::autoUploadStartTime);
    userDefaults_->remove(UploadSchedulerKey::autoUploadEndTime);
    for (const char* day : UploadSchedulerKey::days) userDefaults_->remove(day);
}

void UploadScheduler::setUserPaused(bool paused) {
    requireMainThread("UploadScheduler::setUserPaused");
    TNLogger::shared().debug(LogSystem::uploadScheduler, "User requested uploading {}.", paused ? "pause" : "resume");
    // Stored first because evaluatePause reads the switch back from the defaults.
    userDefaults_->set(UploadSchedulerKey::userPausedUploading, paused);
    evaluatePause();
}

ScheduleWindow UploadScheduler::window() const {
    ScheduleWindow window;
    window.enabled = userDefaults_->boolValue(UploadSchedulerKey::scheduleAutoUploads);
    window.startSeconds = userDefaults_->doubleValue(UploadSchedulerKey::autoUploadStartTime);
    window.endSeconds = userDefaults_->doubleValue(UploadSchedulerKey::autoUploadEndTime);
    for (std::size_t day = 0; day < 7; ++day) window.days[day] = userDefaults_->boolValue(UploadSchedulerKey::days[day]);
    return window;
}

bool UploadScheduler::isWithinSchedule() const {
    const ScheduleWindow current = window();
    if (!current.enabled) return true;
    // A stored time outside one day cannot be placed on a clock, so uploads go on rather than stay
    // held; the error is logged on each such check.
    if (!isTimeOfDay(current.startSeconds) || !isTimeOfDay(current.endSeconds)) {
        TNLogger::shared().error(LogSystem::uploadScheduler,
                                 "Schedule times are out of range (start: {}, end: {}). Allowing uploads.",
                                 current.startSeconds, current.endSeconds);
        return true;
    }
    const WindowVerdict verdict = evaluateWindow(current, currentClock().now());
    if (verdict == WindowVerdict::invertedAllowed) {
        TNLogger::shared().error(LogSystem::uploadScheduler,
                                 "Schedule dates are inverted (start: {}, end: {}). Allowing uploads.",
                                 current.startSeconds, current.endSeconds);
    }
    return verdict != WindowVerdict::outside;
}

void UploadScheduler::evaluatePause() {
    requireMainThread("UploadScheduler::evaluatePause");
    auto& center = NotificationCenter::defaultCenter();
    const auto userRequested = UploadPause::userRequested();

    if (userDefaults_->boolValue(UploadSchedulerKey::userPausedUploading)) {
        // When both managers already hold the user's pause, nothing is written or posted, which
        // keeps the minute ticks quiet.
        if (autoUploadManager_.get() == userRequested && uploadManager_.get() == userRequested) return;
        autoUploadManager_.set(userRequested);
        uploadManager_.set(userRequested);
        TNLogger::shared().debug(LogSystem::uploadScheduler, "Paused uploading due to user action.");
        center.post(UploadNotification::uploadingPaused, this);
        return;
    }

    // Without the user's switch, any pause on the manual manager is lifted, since the window never
    // holds manual uploads; this step and the automatic resume below may each post
    // uploadingResumed in one pass.
    if (uploadManager_.get()) {
        uploadManager_.set(std::nullopt);
        TNLogger::shared().debug(LogSystem::uploadScheduler, "Resuming manual uploads.");
        center.post(UploadNotification::uploadingResumed, this);
    }

    if (isWithinSchedule()) {
        if (autoUploadManager_.get()) {
            autoUploadManager_.set(std::nullopt);
            TNLogger::shared().debug(LogSystem::uploadScheduler, "Resuming auto uploads.");
            center.post(UploadNotification::uploadingResumed, this);
        }
        return;
    }
    // Resume at the next window's start, so the date never lies in the past
    // and stays the same from one tick to the next.
    const std::optional<WallTime> next = nextWindowStart(window(), currentClock().now());
    // With no weekday enabled there is no next start, and the pause resumes at distantFuture().
    const UploadPause scheduled = UploadPause::scheduled(next.value_or(distantFuture()));
    // Pauses compare together with their date: an unchanged date on the next tick writes and posts
    // nothing, while a different one writes and posts again.
    if (autoUploadManager_.get() != std::optional<UploadPause>(scheduled)) {
        autoUploadManager_.set(scheduled);
        TNLogger::shared().debug(LogSystem::uploadScheduler, "Paused auto-uploads due to schedule.");
        center.post(UploadNotification::uploadingPaused, this);
    }
}

std::optional<WallTime> TimeIntervalValueTransformer::transformedValue(const nlohmann::json& value) {
    // Anything but a JSON number, a numeric string included, gives nothing.
    if (!value.is_number()) return std::nullopt;
    return dateForSecondsAfterMidnight(value.get<double>());
}

std::optional<WallTime> TimeIntervalValueTransformer::dateForSecondsAfterMidnight(double seconds) {
    // Bounded so the conversion to a date cannot overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 366.0 * 86400.0) return std::nullopt;
    // Within 366 days either way: 3600 maps to 01:00 today and -3600 to an hour before today's
    // local midnight.
    return startOfLocalDay(currentClock().now()) +
           std::chrono::duration_cast<WallTime::duration>(Seconds(seconds));
}

double TimeIntervalValueTransformer::reverseTransformedValue(WallTime date) {
    // Measured from today's local midnight: 01:30 today gives 5400, and any date before today
    // gives a negative count.
    return Seconds(date - startOfLocalDay(currentClock().now())).count();
}

}  // namespace tolvane
