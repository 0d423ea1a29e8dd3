/*
 * Maps an upload status to two things: what a tile shows (presentationOf) and what a screen reader
 * says (spokenStatus). Each is one switch over the same status kinds. Both treat a duplicate whose
 * strategy is no longer unknown as queued, so the picture and the speech agree about such a file.
 * Only fatal errors, unresolved duplicates and retries pass a message on, as the tooltip in one
 * and after a colon in the other.
 */
#include "shell/upload_pane/upload_tile_presentation.h"

#include <algorithm>
#include <cmath>

namespace tolvane::shell {

UploadTilePresentation presentationOf(const UploadStatus& status) {
    using Glyph = UploadTilePresentation::Glyph;
    // The queued look, shared by the queued case, resolved duplicates and the fallback after the
    // switch.
    const UploadTilePresentation queued{Glyph::queued, "queued", "Queued", false, 0, std::nullopt};
    switch (status.kind) {
        case UploadStatus::Kind::uploading: {
            // A NaN or infinite progress shows as an empty pie, and anything outside 0...1 is
            // pinned: 1.4 draws as full, -0.2 as empty.
            const double progress = std::isfinite(status.progress) ? std::clamp(status.progress, 0.0, 1.0) : 0.0;
            return {Glyph::none, "uploading", "", true, progress, std::nullopt};
        }
        case UploadStatus::Kind::queued:
            return queued;
        case UploadStatus::Kind::duplicate:
            // A duplicate the user already resolved waits like any queued file.
            if (status.strategy != UploadEntity::DuplicateUploadStrategy::unknown) return queued;
            // With the reason a choice made for it was set aside, if one was.
            return {Glyph::duplicate, "duplicate", "Duplicate", false, 0, status.message};
        case UploadStatus::Kind::paused:
            return {Glyph::paused, "paused", "Paused", false, 0, std::nullopt};
        case UploadStatus::Kind::completed:
            return {Glyph::completed, "finished", "Completed", false, 0, std::nullopt};
        case UploadStatus::Kind::fatalError:
            return {Glyph::error, "error", "Error", false, 0, status.message};
        case UploadStatus::Kind::waitingToRetry:
            // Not an error for good: the file goes again by itself, and says why it waits.
            return {Glyph::retrying, "waiting", "Waiting to try again", false, 0,
                    "Waiting to try again. " + status.message.value_or(std::string())};
    }
    // Reached only for a kind value outside the enumerators; such a status looks queued.
    return queued;
}

std::string spokenStatus(const UploadStatus& status) {
    // Adds the message only when it is present and non-empty: a fatal error with message "Disk
    // full" reads "Failed: Disk full", and one with an empty message reads just "Failed".
    const auto withDetail = [&](std::string word) {
        if (status.message && !status.message->empty()) word += ": " + *status.message;
        return word;
    };
    switch (status.kind) {
        case UploadStatus::Kind::uploading: return "Uploading";
        case UploadStatus::Kind::queued: return "Queued";
        case UploadStatus::Kind::duplicate:
            return status.strategy != UploadEntity::DuplicateUploadStrategy::unknown ? "Queued" : withDetail("Duplicate");
        case UploadStatus::Kind::paused: return "Paused";
        case UploadStatus::Kind::completed: return "Uploaded";
        case UploadStatus::Kind::fatalError: return withDetail("Failed");
        case UploadStatus::Kind::waitingToRetry: return withDetail("Waiting to try again");
    }
    return "Queued";
}

}  // namespace tolvane::shell
