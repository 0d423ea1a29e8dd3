/*
 * Keeps engagement counters and a success flag in the given defaults. The constructor subscribes
 * to two notifications: sign-out clears every key, and upload completion sets the success flag.
 * increment is called from elsewhere and adds one to a per-event counter. All writes and removals
 * go through setSoon and removeSoon.
 */
#include "presentation/ratings_prompt_calculator.h"

#include "store/account/authenticated_user_manager.h"
#include "store/entities/upload_entity.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

namespace {
constexpr std::int16_t kSuccessStatus = 4;

std::string_view caseName(RatingsPromptCalculator::EngagementEvent event) {
    switch (event) {
        case RatingsPromptCalculator::EngagementEvent::launchApp: return "launchApp";
        case RatingsPromptCalculator::EngagementEvent::queueUploads: return "queueUploads";
        case RatingsPromptCalculator::EngagementEvent::addAutoUploadFolder: return "addAutoUploadFolder";
    }
    // Reached only for a value outside the three enumerators, which then shares the launch
    // counter.
    return "launchApp";
}
}  // namespace

RatingsPromptCalculator::RatingsPromptCalculator(std::shared_ptr<UserDefaults> userDefaults, NotificationCenter& center)
    : userDefaults_(std::move(userDefaults)) {
    logoutObserver_ = ScopedObserver(center, center.addObserver(kUserLoggedOutNotification,
                                                                [this](const Notification&) { reset(); }));
    uploadObserver_ = ScopedObserver(
        center, center.addObserver(UploadNotification::uploadCompleted,
                                   [this](const Notification& note) { recordUploadCompleted(note); }));
}

std::string RatingsPromptCalculator::counterKey(EngagementEvent event) {
    return std::string("RatingsCounterType_") + std::string(caseName(event));
}

void RatingsPromptCalculator::increment(EngagementEvent event) {
    const auto key = counterKey(event);
    // Counted as uploads are queued, on the main thread: written behind it.
    userDefaults_->setSoon(key, userDefaults_->integer(key) + 1);
}

void RatingsPromptCalculator::reset() {
    // Also clears the two keys that nothing in this class writes, so the next account starts
    // without them.
    for (const char* key : {lastRatedVersionKey, lastPromptKey, hasSuccessfulUploadsKey}) {
        userDefaults_->removeSoon(key);
    }
    for (auto event : {EngagementEvent::launchApp, EngagementEvent::queueUploads, EngagementEvent::addAutoUploadFolder}) {
        userDefaults_->removeSoon(counterKey(event));
    }
}

void RatingsPromptCalculator::recordUploadCompleted(const Notification& notification) {
    // Once the flag is set, later completions are not examined.
    if (userDefaults_->boolValue(hasSuccessfulUploadsKey)) return;
    auto row = notification.value<std::shared_ptr<UploadEntity>>(UploadNotificationKey::upload);
    // Skips a notification that has no upload value or whose row is null.
    if (!row || !*row) return;
    // Only the success status sets the flag, and only reset clears it.
    if ((*row)->rawStatus() == kSuccessStatus) userDefaults_->setSoon(hasSuccessfulUploadsKey, true);
}

}  // namespace tolvane
