#include "presentation/status_line.h"

#include "core/localized_count.h"
#include "presentation/upload_pane/localized_format.h"

namespace tolvane {

namespace {
// A counted line with the files given up said apart, in the watched
// folder's bar's words ("…, 4 not sent"): they are never among the uploaded.
StatusLine countedLine(std::string key, std::vector<std::int64_t> arguments, std::int64_t givenUp) {
    if (givenUp <= 0) return {std::move(key), std::move(arguments), {}};
    arguments.push_back(givenUp);
    return {std::move(key) + "_given_up", std::move(arguments), {}};
}
}  // namespace

StatusLine statusLine(const StatusLineInputs& inputs) {
    if (!inputs.signedIn) return {"status_item_signed_out", {}, {}};
    std::int64_t manualCompleted = 0, manualTotal = 0, autoCompleted = 0, autoTotal = 0;
    bool manualUploading = false, autoUploading = false, autoPaused = false, scanning = false;
    std::int64_t retryingFiles = 0, givenUp = 0;
    std::string retryReason;

    for (const UploadWorkState& gallery : inputs.galleries) {
        // Counts add up whatever the state; only an uploading gallery sets
        // the flag (a gallery the user paused is not uploading).
        manualCompleted += gallery.completed;
        manualTotal += gallery.total;
        if (gallery.kind == UploadWorkState::Kind::uploading) manualUploading = true;
    }
    using AutoKind = AutoUploadWorkState::Kind;
    for (const std::optional<AutoUploadWorkState>& folder : inputs.watchedFolders) {
        if (!folder) continue;
        givenUp += folder->givenUp;  // 0 in the states without counts
        switch (folder->kind) {
            case AutoKind::paused: autoPaused = true; break;
            case AutoKind::idle:
                autoCompleted += folder->completed;
                autoTotal += folder->total;
                break;
            case AutoKind::waiting:
            case AutoKind::uploading:
                autoCompleted += folder->completed;
                autoTotal += folder->total;
                autoUploading = true;
                break;
            case AutoKind::retrying:
                // Files wait for their next attempt: not up to date, not
                // failed for good either.
                autoCompleted += folder->completed;
                autoTotal += folder->total;
                retryingFiles += folder->retryingFiles;
                if (retryReason.empty()) retryReason = folder->retryReason;
                break;
            case AutoKind::needsPower:
            case AutoKind::needsWifi: break;
            case AutoKind::scanning:
            case AutoKind::waitingToScan: scanning = true; break;
        }
    }

    if (manualUploading && autoUploading)
        return countedLine("status_item_combined_uploading", {manualCompleted + autoCompleted, manualTotal + autoTotal},
                           givenUp);
    if (manualUploading) return {"status_item_manual_uploading", {manualCompleted, manualTotal}, {}};
    if (autoUploading) return countedLine("status_item_auto_uploading", {autoCompleted, autoTotal}, givenUp);
    if (scanning) return {"status_item_scanning", {}, {}};
    if (autoPaused) return {"status_item_scheduled_pause", {}, {}};
    if (retryingFiles > 0) return {"upload_retrying", {retryingFiles}, retryReason};
    if (inputs.failedUploads > 0)
        return countedLine("status_item_uploads_complete_with_failure",
                           {manualCompleted + autoCompleted, inputs.failedUploads}, givenUp);
    return countedLine("status_item_uploads_complete", {manualCompleted + autoCompleted, manualTotal + autoTotal},
                       givenUp);
}

std::string statusLineText(const StatusLine& line) {
    // The table's texts pick their words by the counts (plural rules).
    std::string text = localizedCount(line.key, std::vector<std::int64_t>(line.arguments.begin(), line.arguments.end()));
    if (line.reason.empty()) return text;
    return localizedFormat("upload_retrying_reason", {text, line.reason});
}

}  // namespace tolvane
