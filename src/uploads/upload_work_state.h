#pragma once
// The state of a gallery or folder for headers, badges and the status item:
// paused (why, and the counts), idle, or uploading (at least one row in an
// active status). `completed` counts rows in success, `total` every row,
// `duplicates` the rows in the duplicate status.

#include <optional>

#include "uploads/upload_pause.h"

namespace tolvane {

struct UploadWorkState {
    enum class Kind { paused, idle, uploading };

    Kind kind = Kind::idle;
    std::optional<UploadPause> reason;  // set for paused only
    int completed = 0;
    int total = 0;
    // Of total: rows whose check found the file at the service already and
    // that wait for the person's answer (duplicate), never among completed.
    int duplicates = 0;

    static UploadWorkState paused(UploadPause reason, int completed, int total) {
        return {Kind::paused, reason, completed, total};
    }
    static UploadWorkState idle(int completed, int total) { return {Kind::idle, std::nullopt, completed, total}; }
    static UploadWorkState uploading(int completed, int total) {
        return {Kind::uploading, std::nullopt, completed, total};
    }

    bool operator==(const UploadWorkState& other) const = default;
};

}  // namespace tolvane
