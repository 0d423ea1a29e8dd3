/*
 * Posts upload progress and state-change notifications on the main queue, and reads the progress
 * payload back out of a notification's user information.
 */
#include "transport/queue/progress_info.h"

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"

namespace tolvane {

void ProgressInfo::post(std::shared_ptr<const ProgressInfo> info) {
    // The info is moved into the block, which keeps it alive until the main queue runs it.
    mainQueue().async([info = std::move(info)] {
        requireMainThread("ProgressInfo::post");
        NotificationCenter::defaultCenter().post(uploadingTotalProgressNotification, nullptr,
                                                 UserInfo{{progressInfoKey, info}});
    });
}

std::shared_ptr<const ProgressInfo> ProgressInfo::from(const UserInfo& userInfo) {
    auto entry = userInfo.find(progressInfoKey);
    if (entry != userInfo.end()) {
        // any_cast on a pointer gives null for a value of another type instead of throwing. A
        // stored shared_ptr that is itself null also falls through to the error.
        if (const auto* info = std::any_cast<std::shared_ptr<const ProgressInfo>>(&entry->second); info && *info) {
            return *info;
        }
    }
    TNLogger::shared().error(DefaultLogs::global, "No progress info");
    return nullptr;
}

void postUploadingStateChanged() {
    mainQueue().async([] {
        requireMainThread("postUploadingStateChanged");
        NotificationCenter::defaultCenter().post(uploadingStateChangedNotification);
    });
}

}  // namespace tolvane
