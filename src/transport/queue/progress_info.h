#pragma once
// The payload of the upload queue's progress notification
// "TQUploadingTotalProgressNotification" (user information "ProgressInfo"):
// the overall fraction, the fraction of one gallery and the state of one
// item, in one immutable object shared by reference.

#include <memory>
#include <optional>
#include <string>

#include "platform/notification_center.h"
#include "transport/upload/uploading_item_status.h"

namespace tolvane {

inline constexpr const char* uploadingTotalProgressNotification = "TQUploadingTotalProgressNotification";
inline constexpr const char* uploadingStateChangedNotification = "TQUploadingStateChanged";
inline constexpr const char* progressInfoKey = "ProgressInfo";

class ProgressInfo {
public:
    ProgressInfo(float totalProgress, std::string destinationUri, float progressForDestinationUri,
                 std::string itemIdentifier, TQUploadingItemStatus itemStatus, float itemProgress,
                 std::optional<std::string> itemErrorMessage)
        : totalProgress(totalProgress), destinationUri(std::move(destinationUri)),
          progressForDestinationUri(progressForDestinationUri), itemIdentifier(std::move(itemIdentifier)),
          itemStatus(itemStatus), itemProgress(itemProgress), itemErrorMessage(std::move(itemErrorMessage)) {}

    const float totalProgress;
    const std::string destinationUri;
    const float progressForDestinationUri;
    const std::string itemIdentifier;
    const TQUploadingItemStatus itemStatus;
    const float itemProgress;
    const std::optional<std::string> itemErrorMessage;

    // Posts the notification on the main queue (asynchronously), with the
    // info under "ProgressInfo" as std::shared_ptr<const ProgressInfo>.
    static void post(std::shared_ptr<const ProgressInfo> info);
    // The info a notification carries; nothing (and the error line "No
    // progress info") when the entry is missing or of another type.
    static std::shared_ptr<const ProgressInfo> from(const UserInfo& userInfo);
    static std::shared_ptr<const ProgressInfo> from(const Notification& notification) {
        return from(notification.userInfo);
    }
};

// "TQUploadingStateChanged", without user information, on the main queue.
void postUploadingStateChanged();

}  // namespace tolvane
