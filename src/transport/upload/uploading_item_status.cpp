/*
 * Converts stored raw values back to statuses and answers membership in the active and finished
 * lists by linear search over those arrays.
 */
#include "transport/upload/uploading_item_status.h"

#include <algorithm>

namespace tolvane {

std::optional<TQUploadingItemStatus> uploadingItemStatusFromRaw(std::int16_t raw) {
    // Compared as unsigned: every negative value is far outside 0...12.
    if (static_cast<std::uint16_t>(raw) > 12) return std::nullopt;
    // Every value from 0 to 12 is a declared enumerator, so this cast always names a real status.
    return static_cast<TQUploadingItemStatus>(raw);
}

// The active and finished lists are disjoint and together hold all 13 statuses, so exactly one of
// isActive and isFinished is true for any status.
bool isActive(TQUploadingItemStatus status) {
    return std::find(activeUploadingItemStatuses.begin(), activeUploadingItemStatuses.end(), status) !=
           activeUploadingItemStatuses.end();
}

bool isFinished(TQUploadingItemStatus status) {
    return std::find(finishedUploadingItemStatuses.begin(), finishedUploadingItemStatuses.end(), status) !=
           finishedUploadingItemStatuses.end();
}

}  // namespace tolvane
