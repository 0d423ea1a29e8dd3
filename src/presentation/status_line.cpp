/*
 * Builds the tray's one summary line from plain inputs and turns it into words. statusLine first
 * walks every gallery and watched folder once, summing counts and setting flags, then picks a
 * single message key by a fixed precedence. Every signed-in line carries the same not-sent and
 * duplicate totals, whichever message wins. statusLineText localises the key with its counts,
 * joins the duplicate and not-sent clauses, then adds the reason.
 */
#include "presentation/status_line.h"

#include "core/localized_count.h"
#include "presentation/upload_counts_words.h"
#include "presentation/upload_pane/localized_format.h"

namespace tolvane {

StatusLine statusLine(const StatusLineInputs& inputs) {
    // Signed out returns before any counting, so this line has no counts, no not-sent total and no
    // duplicates.
    if (!inputs.signedIn) return {"status_item_signed_out", {}, {}};
    std::int64_t manualCompleted = 0, manualTotal = 0, autoCompleted = 0, autoTotal = 0, duplicates = 0;
    bool manualUploading = false, autoUploading = false, autoPaused = false, scanning = false;
    std::int64_t retryingFiles = 0, serviceFiles = 0, givenUp = 0;
    std::string retryReason, serviceReason;

    for (const UploadWorkState& gallery : inputs.galleries) {
        // Counts add up whatever the state; only an uploading gallery sets
        // the flag (a gallery the user paused is not uploading).
        manualCompleted += gallery.completed;
        manualTotal += gallery.total;
        duplicates += gallery.duplicates;
        if (gallery.kind == UploadWorkState::Kind::uploading) manualUploading = true;
    }
    using AutoKind = AutoUploadWorkState::Kind;
    for (const std::optional<AutoUploadWorkState>& folder : inputs.watchedFolders) {
        if (!folder) continue;
        givenUp += folder->givenUp;  // in every state: never left out of the line
        switch (folder->kind) {
            // A paused folder sets only its flag; its completed and total stay out of the
            // automatic counts.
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
                // Files wait for their next attempt, or for the service:
                // not up to date, not failed for good either.
                autoCompleted += folder->completed;
                autoTotal += folder->total;
                // Retrying files of every folder add up, but only the first non-empty reason of
                // each kind is kept; e.g. two folders retrying 2 and 3 files, not for the service,
                // give 5 files with the first folder's reason.
                if (folder->forService) {
                    serviceFiles += folder->retryingFiles;
                    if (serviceReason.empty()) serviceReason = folder->retryReason;
                } else {
                    retryingFiles += folder->retryingFiles;
                    if (retryReason.empty()) retryReason = folder->retryReason;
                }
                break;
            case AutoKind::needsPower:
            // Folders held back for power or Wi-Fi add no counts and set no flag.
            case AutoKind::needsWifi: break;
            case AutoKind::scanning:
            case AutoKind::waitingToScan: scanning = true; break;
        }
    }

    // Every signed-in line is built here, so each one gets the same given-up and duplicate totals;
    // only the two waiting lines pass a reason.
    const auto line = [&](std::string key, std::vector<std::int64_t> arguments, std::string reason = {}) {
        return StatusLine{std::move(key), std::move(arguments), std::move(reason), givenUp, duplicates};
    };
    // The order of these checks decides the one message shown: uploading, then scanning, then a
    // scheduled pause, then retrying, then waiting for the service, then failures. E.g. a gallery
    // uploading while a folder scans shows only the manual uploading line.
    if (manualUploading && autoUploading)
        return line("status_item_combined_uploading", {manualCompleted + autoCompleted, manualTotal + autoTotal});
    if (manualUploading) return line("status_item_manual_uploading", {manualCompleted, manualTotal});
    if (autoUploading) return line("status_item_auto_uploading", {autoCompleted, autoTotal});
    if (scanning) return line("status_item_scanning", {});
    if (autoPaused) return line("status_item_scheduled_pause", {});
    if (retryingFiles > 0) return line("upload_retrying", {retryingFiles}, retryReason);
    if (serviceFiles > 0) return line("upload_waiting_for_service", {serviceFiles}, serviceReason);
    // The second argument here is the failed rows, not a total: 30 done and 2 failed give {30, 2}.
    if (inputs.failedUploads > 0)
        return line("status_item_uploads_complete_with_failure", {manualCompleted + autoCompleted, inputs.failedUploads});
    // At rest, the counts are those of the galleries and of the idle, waiting and retrying
    // folders; paused, power, Wi-Fi and scanning folders add nothing.
    return line("status_item_uploads_complete", {manualCompleted + autoCompleted, manualTotal + autoTotal});
}

std::string statusLineText(const StatusLine& line) {
    // The table's texts pick their words by the counts (plural rules).
    std::string text = localizedCount(line.key, std::vector<std::int64_t>(line.arguments.begin(), line.arguments.end()));
    // The duplicates clause is joined first and the not-sent clause after it; a zero count adds no
    // clause.
    text = withNotSent(withDuplicates(std::move(text), line.duplicates), line.notSent);
    if (line.reason.empty()) return text;
    // The reason comes last, after the counted text and both clauses.
    return localizedFormat("upload_retrying_reason", {text, line.reason});
}

}  // namespace tolvane
