/*
 * Turns a stored upload code, optional progress and error text into the status shown for a row.
 * Codes outside 0 to 12 are read as queued, both when checking whether a row is active and when
 * building the status, so an unknown code such as 40 never misses the switch and a kind is always
 * set.
 */
#include "uploads/upload_status.h"

#include <algorithm>

#include "core/string_helpers.h"

namespace tolvane {

std::int16_t normalizedCode(std::int16_t code) { return code >= 0 && code <= 12 ? code : UploadCode::queued; }

bool isActiveCode(std::int16_t code) {
    const auto stored = normalizedCode(code);
    return std::find(std::begin(UploadCode::active), std::end(UploadCode::active), stored) !=
           std::end(UploadCode::active);
}

UploadStatus UploadStatus::make(std::int16_t code, std::optional<double> progress,
                                std::optional<std::string> errorMessage) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    UploadStatus out;
    // Codes: 0 queued, 1 uploading, 2 and 3 retrying, 4 success, 5 error,
    // 6 canceled, 7 duplicate, 8 duplicate pending, 9 error pending,
    // 10 allow duplicate, 11 preparing, 12 replace existing duplicate.
    switch (normalizedCode(code)) {
        case 0: out.kind = Kind::queued; break;
        case 1:
        case 2:
        case 3:
        case 11:
            out.kind = Kind::uploading;
            // Progress falls back to 0 when none is given, so a preparing row (11) shows an empty
            // bar.
            out.progress = progress.value_or(0.0);
            break;
        case 4: out.kind = Kind::completed; break;
        case 5:
        case 9:
            out.kind = Kind::fatalError;
            out.message = std::move(errorMessage);
            break;
        case 6:
            out.kind = Kind::fatalError;
            // A canceled row (6) shows as a fatal error with a localized text, ignoring any stored
            // message.
            out.message = localized("upload_canceled");
            break;
        case 7:
        case 8:
            out.kind = Kind::duplicate;
            // Codes 7 and 8 leave the choice open as unknown, unlike 10 and 12, which carry the
            // strategy already chosen.
            out.strategy = Strategy::unknown;
            // Why a file whose choice was set aside is asked about again.
            out.message = std::move(errorMessage);
            break;
        case 10:
            out.kind = Kind::duplicate;
            out.strategy = Strategy::allowDuplicate;
            break;
        case 12:
            out.kind = Kind::duplicate;
            out.strategy = Strategy::replaceOriginal;
            break;
    }
    return out;
}

}  // namespace tolvane
