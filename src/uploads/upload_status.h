#pragma once
// How manual uploads read and write a row's status code, and what a row's
// tile shows.
//
// The codes (stored in UploadEntity::rawStatus) are those of
// TQUploadingItemStatus. The manager tests them in fixed groups:
//   active     0, 11, 1, 2, 3, 8, 10, 12, 9 (waiting or running; cancellable)
//   startable  0, 10, 12                    (the pump takes these)
//   in flight  1, 11                        (count toward the five running)
//   retryable  5, 6                         (failed or cancelled)
// A code outside 0-12 reads as no status, which the manager treats as
// queued; store queries by code do not see such a row.

#include <cstdint>
#include <optional>
#include <string>

#include "store/entities/upload_entity.h"

namespace tolvane {

namespace UploadCode {
inline constexpr std::int16_t queued = 0;
inline constexpr std::int16_t uploading = 1;
inline constexpr std::int16_t success = 4;
inline constexpr std::int16_t error = 5;
inline constexpr std::int16_t canceled = 6;
inline constexpr std::int16_t duplicate = 7;
inline constexpr std::int16_t preparing = 11;

inline constexpr std::int16_t active[] = {0, 11, 1, 2, 3, 8, 10, 12, 9};
inline constexpr std::int16_t startable[] = {0, 10, 12};
inline constexpr std::int16_t inFlight[] = {1, 11};
}  // namespace UploadCode

// The stored code as the manager reads it: a code outside 0-12 names no
// status and reads as queued (0).
std::int16_t normalizedCode(std::int16_t code);
bool isActiveCode(std::int16_t code);  // an unknown code counts as queued, so active

// The display status of one upload tile.
struct UploadStatus {
    // waitingToRetry: an automatic upload whose last attempt failed waits
    // for its next one (never a manual row: those wait for the user).
    enum class Kind { uploading, duplicate, fatalError, paused, queued, completed, waitingToRetry };
    Kind kind = Kind::queued;
    double progress = 0.0;                                                            // uploading
    UploadEntity::DuplicateUploadStrategy strategy = UploadEntity::DuplicateUploadStrategy::unknown;  // duplicate
    std::optional<std::string> message;                                               // fatalError, waitingToRetry, duplicate

    // The mapping of a status code (an unknown one reads as queued) (with the row's progress and message): queued
    // -> queued; uploading, the two retrying codes and preparing ->
    // uploading(progress or 0); success -> completed; error and errorPending
    // -> fatalError(message); canceled -> fatalError("upload_canceled"
    // localised); duplicate and duplicatePending -> duplicate(unknown,
    // message: why a choice was set aside, if one was);
    // allowDuplicate and replaceExistingDuplicate -> duplicate(their
    // strategy).
    static UploadStatus make(std::int16_t code, std::optional<double> progress,
                             std::optional<std::string> errorMessage);
};

}  // namespace tolvane
