/*
 * Keeps one byte record per upload and running totals, overall and per gallery, in step as uploads
 * start, move and end. addUpload opens a processing record or revives a completed one;
 * updateUpload moves the totals by the difference between the new and old counts; completeUpload
 * moves the record to completed and settles its bytes by final status; removeUpload takes a
 * completed record out of every sum. The three fraction getters only read. A record does not store
 * its gallery, so callers must pass the same destination URI for an identifier on every call.
 */
#include "transport/queue/upload_progress.h"

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
// Lowers a gallery's count by one, erasing the key instead of leaving zero, so an absent key means
// no uploads; an absent key stays absent.
void dropCount(std::map<std::string, int>& counts, const std::string& key) {
    auto found = counts.find(key);
    if (found == counts.end()) return;
    if (found->second <= 1) {
        counts.erase(found);
    } else {
        --found->second;
    }
}
}  // namespace

void TQUploadProgress::addUpload(const std::string& identifier, std::int64_t bytesExpected,
                                 const std::string& destinationUri) {
    // A second add while processing is ignored, so its bytes never enter totalExpected twice.
    if (processing.contains(identifier)) return;
    UploadProgressRecord record{0, bytesExpected};
    // A revived record keeps its old counts: an errored {0, 500} comes back as {0, 500}, whatever
    // bytesExpected is passed, while the totals still grow by bytesExpected.
    if (auto done = completed.find(identifier); done != completed.end()) {
        record = done->second;
        completed.erase(done);
    }
    processing[identifier] = record;
    uploadsByTarget[destinationUri].insert(identifier);
    numberOfUploadsExpected[destinationUri] += 1;
    totalExpected += bytesExpected;
    // The first upload to a gallery creates both byte sums; removeUpload never erases them, so
    // progressForDestination finds them from then on.
    if (auto expected = expectedByDestination.find(destinationUri); expected != expectedByDestination.end()) {
        expected->second += bytesExpected;
    } else {
        expectedByDestination[destinationUri] = bytesExpected;
        completedByDestination[destinationUri] = 0;
    }
}

void TQUploadProgress::updateUpload(const std::string& identifier, const std::string& destinationUri,
                                    std::int64_t bytesSent, std::int64_t bytesExpected) {
    auto found = processing.find(identifier);
    // Reports for completed or unknown identifiers are dropped, so a late progress report cannot
    // move the totals.
    if (found == processing.end()) return;
    const UploadProgressRecord old = found->second;
    found->second = {bytesSent, bytesExpected};
    // Differences, not sums: old {100, 1000} updated to {400, 1200} adds 200 to totalExpected and
    // 300 to totalCompleted, so repeated reports never stack.
    const std::int64_t expectedDifference = bytesExpected - old.bytesExpected;
    totalExpected += expectedDifference;
    if (auto expected = expectedByDestination.find(destinationUri); expected != expectedByDestination.end()) {
        expected->second += expectedDifference;
    }
    const std::int64_t sentDifference = bytesSent - old.bytesSent;
    totalCompleted += sentDifference;
    // Unlike the expected sum above, the sent sum is created at zero if the gallery has none.
    completedByDestination[destinationUri] += sentDifference;
}

void TQUploadProgress::completeUpload(const std::string& identifier, const std::string& destinationUri,
                                      TQUploadingItemStatus status) {
    // A second completion is ignored, so numberOfUploadsCompleted counts each upload once.
    if (completed.contains(identifier)) return;
    switch (status) {
        case TQUploadingItemStatus::success: {
            auto found = processing.find(identifier);
            // An unknown identifier breaks rather than returns, so numberOfUploadsCompleted still
            // grows by one.
            if (found == processing.end()) break;
            const UploadProgressRecord record = found->second;
            processing.erase(found);
            // Success credits the unsent remainder: {300, 1000} adds 700 to totalCompleted and
            // stores {1000, 1000}; {1200, 1000} gives -200, lowering the totals by 200 and storing
            // {1200, 1000}.
            const std::int64_t remaining = record.bytesExpected - record.bytesSent;
            completed[identifier] = {remaining > 0 ? record.bytesExpected : record.bytesSent, record.bytesExpected};
            totalCompleted += remaining;
            if (auto sent = completedByDestination.find(destinationUri); sent != completedByDestination.end()) {
                sent->second += remaining;
            } else {
                TNLogger::shared().error(DefaultLogs::global, "bytesUploadedForDestinationUri should not be nil");
                // Without a gallery sum, the full expected bytes are recorded as sent.
                completedByDestination[destinationUri] = record.bytesExpected;
            }
            break;
        }
        case TQUploadingItemStatus::error:
        case TQUploadingItemStatus::canceled: {
            auto found = processing.find(identifier);
            if (found == processing.end()) return;
            const std::int64_t expected = found->second.bytesExpected;
            // Rewinds the sent bytes to zero while the record is still processing, so the totals
            // lose what was sent but keep the expected bytes.
            updateUpload(identifier, destinationUri, 0, expected);
            processing.erase(identifier);
            completed[identifier] = {0, expected};
            if (status == TQUploadingItemStatus::canceled) removeUpload(identifier, destinationUri);
            break;
        }
        case TQUploadingItemStatus::duplicate:
        case TQUploadingItemStatus::duplicatePending: {
            auto found = processing.find(identifier);
            if (found == processing.end()) return;
            // The completed record keeps exactly the bytes the totals hold, so removeUpload
            // subtracts them cleanly.
            completed[identifier] = found->second;
            processing.erase(found);
            removeUpload(identifier, destinationUri);
            break;
        }
        // Statuses still under way change and count nothing.
        default: return;
    }
    numberOfUploadsCompleted[destinationUri] += 1;
}

void TQUploadProgress::removeUpload(const std::string& identifier, const std::string& destinationUri) {
    auto found = completed.find(identifier);
    // Only completed records are removed; a processing upload must be completed first.
    if (found == completed.end()) return;
    const UploadProgressRecord record = found->second;
    completed.erase(found);
    dropCount(numberOfUploadsCompleted, destinationUri);
    dropCount(numberOfUploadsExpected, destinationUri);
    if (auto target = uploadsByTarget.find(destinationUri); target != uploadsByTarget.end()) {
        target->second.erase(identifier);
        if (target->second.empty()) uploadsByTarget.erase(target);
    }
    totalCompleted -= record.bytesSent;
    totalExpected -= record.bytesExpected;
    if (auto sent = completedByDestination.find(destinationUri); sent != completedByDestination.end()) {
        sent->second -= record.bytesSent;
    }
    if (auto expected = expectedByDestination.find(destinationUri); expected != expectedByDestination.end()) {
        expected->second -= record.bytesExpected;
    }
}

float TQUploadProgress::progress(const std::string& identifier) const {
    // A processing record with 250 of 1000 bytes gives 0.25; one expecting zero bytes falls
    // through and reads 0.
    if (auto found = processing.find(identifier); found != processing.end() && found->second.bytesExpected > 0) {
        return static_cast<float>(found->second.bytesSent) / static_cast<float>(found->second.bytesExpected);
    }
    // Every completed upload, an errored one included, reads as 1.
    return completed.contains(identifier) ? 1.0f : 0.0f;
}

float TQUploadProgress::progressForDestination(const std::string& destinationUri) const {
    auto expected = expectedByDestination.find(destinationUri);
    auto sent = completedByDestination.find(destinationUri);
    if (expected == expectedByDestination.end() || sent == completedByDestination.end()) return 0.0f;
    // A gallery expecting zero or fewer bytes reads as finished; an unknown gallery reads 0.
    if (expected->second < 1) return 1.0f;
    return static_cast<float>(sent->second) / static_cast<float>(expected->second);
}

float TQUploadProgress::totalProgress() const {
    // With nothing expected, including an empty queue, progress reads as complete.
    if (totalExpected == 0) return 1.0f;
    return static_cast<float>(totalCompleted) / static_cast<float>(totalExpected);
}

}  // namespace tolvane
