#pragma once
// The state of one upload. The raw values are stored in every upload row,
// so they are a file format: never renumber them.

#include <array>
#include <cstdint>
#include <optional>

namespace tolvane {

enum class TQUploadingItemStatus : std::int16_t {
    queued = 0,
    uploading = 1,
    uploadRetryingOnce = 2,
    uploadRetryingTwice = 3,
    success = 4,
    errorPending = 9,
    error = 5,
    duplicatePending = 8,
    duplicate = 7,
    allowDuplicate = 10,
    replaceExistingDuplicate = 12,
    canceled = 6,
    preparing = 11,
};

// The 13 cases in declaration order (queued first, preparing last).
inline constexpr std::array<TQUploadingItemStatus, 13> allUploadingItemStatuses{
    TQUploadingItemStatus::queued,           TQUploadingItemStatus::uploading,
    TQUploadingItemStatus::uploadRetryingOnce, TQUploadingItemStatus::uploadRetryingTwice,
    TQUploadingItemStatus::success,          TQUploadingItemStatus::errorPending,
    TQUploadingItemStatus::error,            TQUploadingItemStatus::duplicatePending,
    TQUploadingItemStatus::duplicate,        TQUploadingItemStatus::allowDuplicate,
    TQUploadingItemStatus::replaceExistingDuplicate, TQUploadingItemStatus::canceled,
    TQUploadingItemStatus::preparing,
};

// Rows in flight (the pending states count: they still await a decision).
inline constexpr std::array<TQUploadingItemStatus, 9> activeUploadingItemStatuses{
    TQUploadingItemStatus::queued,           TQUploadingItemStatus::preparing,
    TQUploadingItemStatus::uploading,        TQUploadingItemStatus::uploadRetryingOnce,
    TQUploadingItemStatus::uploadRetryingTwice, TQUploadingItemStatus::duplicatePending,
    TQUploadingItemStatus::allowDuplicate,   TQUploadingItemStatus::replaceExistingDuplicate,
    TQUploadingItemStatus::errorPending,
};
inline constexpr std::array<TQUploadingItemStatus, 4> finishedUploadingItemStatuses{
    TQUploadingItemStatus::canceled, TQUploadingItemStatus::error, TQUploadingItemStatus::duplicate,
    TQUploadingItemStatus::success};

inline constexpr std::int16_t rawValue(TQUploadingItemStatus status) { return static_cast<std::int16_t>(status); }
// A status for 0 to 12; nothing for any other stored value, negative ones included.
std::optional<TQUploadingItemStatus> uploadingItemStatusFromRaw(std::int16_t raw);
bool isActive(TQUploadingItemStatus status);
bool isFinished(TQUploadingItemStatus status);

// Declared for the upload queue's item provider; nothing raises it yet.
enum class TQUploadingItemProviderError { invalidIdentifier };

}  // namespace tolvane
