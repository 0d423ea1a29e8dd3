#include "uploads/upload_status.h"

#include <algorithm>

#include "core/string_helpers.h"

namespace tolvane {

TQUploadingItemStatus statusOfCode(std::int16_t code) {
    return uploadingItemStatusFromRawValue(code).value_or(TQUploadingItemStatus::queued);
}

bool isActiveCode(std::int16_t code) {
    const auto status = statusOfCode(code);
    const auto stored = static_cast<std::int16_t>(status);
    return std::find(std::begin(UploadCode::active), std::end(UploadCode::active), stored) !=
           std::end(UploadCode::active);
}

UploadStatus UploadStatus::make(TQUploadingItemStatus status, std::optional<double> progress,
                                std::optional<std::string> errorMessage) {
    using S = TQUploadingItemStatus;
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    UploadStatus out;
    switch (status) {
        case S::queued: out.kind = Kind::queued; break;
        case S::uploading:
        case S::uploadRetryingOnce:
        case S::uploadRetryingTwice:
        case S::preparing:
            out.kind = Kind::uploading;
            out.progress = progress.value_or(0.0);
            break;
        case S::success: out.kind = Kind::completed; break;
        case S::error:
        case S::errorPending:
            out.kind = Kind::fatalError;
            out.message = std::move(errorMessage);
            break;
        case S::canceled:
            out.kind = Kind::fatalError;
            out.message = localized("upload_canceled");
            break;
        case S::duplicate:
        case S::duplicatePending:
            out.kind = Kind::duplicate;
            out.strategy = Strategy::unknown;
            break;
        case S::allowDuplicate:
            out.kind = Kind::duplicate;
            out.strategy = Strategy::allowDuplicate;
            break;
        case S::replaceExistingDuplicate:
            out.kind = Kind::duplicate;
            out.strategy = Strategy::replaceOriginal;
            break;
    }
    return out;
}

}  // namespace tolvane
