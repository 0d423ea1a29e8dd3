#pragma once
// What the files of upload_manager share and no one else needs: its
// helpers and the records its operations report into. Private to them.

#include "uploads/upload_manager.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>
#include "api/duplicates/detect_duplicate_file_operation.h"
#include "core/files/coordinated_file_provider.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "uploads/image_analysis_hand_off.h"
#include "uploads/late_copy_window.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_notifications.h"
#include "uploads/upload_operation_tag.h"

namespace tolvane {
namespace upload_manager_detail {

// Rows uploading or preparing at once: what the service was promised, with
// the scheduler's one queue of four requests (duplicate checks and uploads
// share it). Each row started is also one a killed run leaves in flight and
// the next run holds back, so more would only lengthen that wait.
inline constexpr int maxRowsInFlight = 5;
inline constexpr const char* manualUploadPurposeIdentifier = "com.tolvane.Tolvane.Lumadesk.ManualUpload";

inline TNLogger& logger() { return TNLogger::shared(); }

inline std::string fileNameOf(const UploadEntity& row) {
    if (auto name = row.destinationFileName()) return *name;
    return lastPathComponent(row.sourceFileURL().string());
}

inline double nowSinceReferenceDate() {
    // Seconds since 2001-01-01 00:00:00 UTC, the unit of the row's dates.
    constexpr double referenceDateOffset = 978307200.0;
    return std::chrono::duration<double>(currentClock().now().time_since_epoch()).count() - referenceDateOffset;
}

inline UploadEntity::DuplicateUploadStrategy strategyOf(const UploadEntity& row) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    switch (row.rawDuplicateStrategy()) {
        case 1: return Strategy::replaceOriginal;
        case 2: return Strategy::allowDuplicate;
        default: return Strategy::unknown;
    }
}

}  // namespace upload_manager_detail

// What the duplicate check reported, read on its thread.
struct UploadManager::CheckReport {
    std::optional<DuplicateCheckResult> result;
    bool credentialRefused = false;  // the service answered 401
    bool notSent = false;            // ... earlier, to another request: this one was answered here
    std::string fileName;
    // The digest the check asked by: the version that goes once it passed.
    std::optional<std::string> askedMD5;
    // The check by the digest of what a changed send sent answered (its
    // failure is the report's), and the image it found.
    bool leftBehindAsked = false;
    std::optional<std::string> leftBehindImage;
};

// What the upload reported, read on its thread.
struct UploadManager::UploadReport {
    std::optional<ManualUploadOutcome> result;
};

}  // namespace tolvane
