#pragma once
// The upload queue's byte and count accounting: one record per upload while
// it runs and after it ends, running totals over all uploads and sums per
// destination gallery, from which the queue computes the fractions it
// reports. A plain value without locking: its owner keeps it on one serial
// executor.
//
// Rules worth knowing:
// - An identifier is in at most one of `processing` and `completed`.
// - An upload that ends as success counts all its expected bytes as sent
//   (or what it sent, when that was more); one that ends in error counts
//   none, but stays in the totals; a cancelled or duplicate one leaves the
//   totals altogether.
// - The per-gallery byte sums keep their keys; the count tables and
//   `uploadsByTarget` drop a gallery when its count or set empties.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "transport/upload/uploading_item_status.h"

namespace tolvane {

struct UploadProgressRecord {
    std::int64_t bytesSent = 0;
    std::int64_t bytesExpected = 0;
    friend bool operator==(const UploadProgressRecord&, const UploadProgressRecord&) = default;
};

struct TQUploadProgress {
    std::map<std::string, UploadProgressRecord> processing;
    std::map<std::string, UploadProgressRecord> completed;
    std::int64_t totalCompleted = 0;
    std::int64_t totalExpected = 0;
    std::map<std::string, std::int64_t> completedByDestination;
    std::map<std::string, std::int64_t> expectedByDestination;
    std::map<std::string, int> numberOfUploadsExpected;
    std::map<std::string, int> numberOfUploadsCompleted;
    std::map<std::string, std::set<std::string>> uploadsByTarget;

    // Starts accounting an upload (nothing when it is already processing; a
    // completed record moves back with its old counts).
    void addUpload(const std::string& identifier, std::int64_t bytesExpected, const std::string& destinationUri);
    // New counts of a processing upload; nothing for any other.
    void updateUpload(const std::string& identifier, const std::string& destinationUri, std::int64_t bytesSent,
                      std::int64_t bytesExpected);
    // Ends an upload with its final status (once).
    void completeUpload(const std::string& identifier, const std::string& destinationUri, TQUploadingItemStatus status);
    // Forgets a completed upload and takes its bytes out of the totals.
    void removeUpload(const std::string& identifier, const std::string& destinationUri);

    float progress(const std::string& identifier) const;
    float progressForDestination(const std::string& destinationUri) const;
    // totalCompleted / totalExpected; 1 when nothing is expected.
    float totalProgress() const;
};

}  // namespace tolvane
