/*
 * Produces every wording of upload counts from a folder's work state. Small joiners append a
 * not-sent or duplicate clause, or a reason, and return their input unchanged when there is
 * nothing to add, so they chain freely. waitingFilesText chains them after the retry or service
 * message. watchedFolderWords fills a folder's state line, its counts and its notice, and summary
 * combines these for the row's description.
 */
#include "presentation/upload_counts_words.h"

#include <utility>
#include <vector>

#include "core/localized_count.h"
#include "core/string_helpers.h"
#include "presentation/upload_pane/localized_format.h"

namespace tolvane {

namespace {
std::string joinedCount(std::string counted, const char* key, std::int64_t count) {
    // A zero or negative count adds nothing: the text comes back as it was.
    if (count <= 0) return counted;
    return localizedFormat("counts_joined", {std::move(counted), localizedCount(key, {count})});
}
}  // namespace

std::string withNotSent(std::string counted, std::int64_t notSent) {
    return joinedCount(std::move(counted), "count_not_sent", notSent);
}

std::string withDuplicates(std::string counted, std::int64_t duplicates) {
    return joinedCount(std::move(counted), "count_duplicates", duplicates);
}

std::string withReason(std::string text, const std::string& reason) {
    if (reason.empty()) return text;
    return localizedFormat("upload_retrying_reason", {std::move(text), reason});
}

// The order is the waiting message, then the not-sent clause, then the reason: 3 files for the
// service with 4 not sent and reason R give "3 files wait for the service, 4 not sent. R".
std::string waitingFilesText(std::int64_t files, bool forService, std::int64_t notSent, const std::string& reason) {
    return withReason(
        withNotSent(localizedCount(forService ? "upload_waiting_for_service" : "upload_retrying", {files}), notSent),
        reason);
}

bool hasCurrentCounts(const AutoUploadWorkState& state) {
    using Kind = AutoUploadWorkState::Kind;
    return state.kind == Kind::idle || state.kind == Kind::waiting || state.kind == Kind::uploading ||
           state.kind == Kind::retrying;
}

std::string WatchedFolderWords::summary() const {
    // The notice, when present, takes the first place; the counts follow only when they exist and
    // differ from it, so a notice that is the counts is not said twice.
    const std::string& first = notice ? *notice : state;
    if (!counts || (notice && *notice == *counts)) return first;
    return localizedFormat("folder_summary", {first, *counts});
}

WatchedFolderWords watchedFolderWords(const AutoUploadWorkState& state) {
    using Kind = AutoUploadWorkState::Kind;
    WatchedFolderWords words;
    switch (state.kind) {
        case Kind::paused:
            // Only a pause reason that reports itself scheduled picks the scheduled words; no
            // reason, or an unscheduled one, gives the plain pause.
            words.state = localized(state.reason && state.reason->isScheduled() ? "upload_scheduled_paused"
                                                                                : "upload_paused");
            break;
        case Kind::idle:
            // At rest with files not sent: finished, but not up to date.
            words.state = state.givenUp > 0 ? withReason(localizedCount("upload_idle_given_up", {state.givenUp}),
                                                         state.givenUpReason)
                                            : localized("upload_idle");
            break;
        case Kind::waiting: words.state = localized("upload_waiting"); break;
        case Kind::uploading: words.state = localized("upload_uploading"); break;
        case Kind::needsPower: words.state = localized("upload_paused_power"); break;
        case Kind::needsWifi: words.state = localized("upload_paused_wifi"); break;
        case Kind::scanning: words.state = localized("upload_scanning"); break;
        case Kind::waitingToScan: words.state = localized("upload_waiting_to_scan"); break;
        case Kind::retrying:
            // The state line passes no not-sent count; those files show in the counts and the
            // notice instead.
            words.state = waitingFilesText(state.retryingFiles, state.forService, 0, state.retryReason);
            break;
    }
    if (hasCurrentCounts(state)) {
        // E.g. 16 of 20 done with 4 given up gives "16 of 20 files uploaded, 4 not sent".
        words.counts = withNotSent(localizedCount("folder_progress", {state.completed, state.total}), state.givenUp);
    } else if (state.givenUp > 0) {
        // The counts of a state without current ones: only what was not sent.
        words.counts = localizedCount("count_not_sent", {state.givenUp});
    }
    // A retrying state with no waiting files falls through to the given-up case, or gets no notice
    // at all.
    if (state.kind == Kind::retrying && state.retryingFiles > 0) {
        words.notice = waitingFilesText(state.retryingFiles, state.forService, state.givenUp, state.retryReason);
    } else if (state.givenUp > 0) {
        // Here the notice is the counts text itself, which summary then says only once.
        words.notice = words.counts;
    }
    return words;
}

}  // namespace tolvane
