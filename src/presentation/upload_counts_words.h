#pragma once
// The one set of words for upload counts: what a watched folder's bar, its
// row in the source list (its mark and its accessible description) and the
// tray's line say of it, built from the folder's work state alone, so no
// view counts or words it on its own.
//
// - Files given up (refused for their content, or failed too often) are
//   said as "N not sent" in every state that has them, never counted
//   uploaded.
// - "Up to date" only when every file counted is uploaded and nothing is
//   on its way in (a file still being copied keeps the folder waiting).
// - Files that wait after a failed attempt "wait to be sent again"; files
//   never sent because the account's site could not be loaded "wait for
//   the service".
// - Manual duplicates are said as duplicates, never among the uploaded.

#include <cstdint>
#include <optional>
#include <string>

#include "autoupload/auto_upload_manager.h"

namespace tolvane {

// ", 4 not sent" and ", 3 duplicates" added to a counted text: nothing for
// a count of zero.
std::string withNotSent(std::string counted, std::int64_t notSent);
std::string withDuplicates(std::string counted, std::int64_t duplicates);

// The text, then why ("<text>. <reason>"); the text alone without a reason.
std::string withReason(std::string text, const std::string& reason);

// "3 files wait to be sent again" or "3 files wait for the service", the
// files not sent after it, then why ("…, 4 not sent. <reason>").
std::string waitingFilesText(std::int64_t files, bool forService, std::int64_t notSent, const std::string& reason);

// What a watched folder's state says: its first line ("Up to date",
// "Waiting to upload", "4 files could not be sent" and why the latest was
// given up, the waiting files and why), the counts for the states that have them ("16 of 20 files
// uploaded, 4 not sent"), and the row's notice: the waiting files, else
// the counts while files were not sent; none while all is well.
struct WatchedFolderWords {
    std::string state;
    std::optional<std::string> counts;
    std::optional<std::string> notice;
    // The row's accessible description: the notice, else the state, with
    // the counts ("Up to date; 4 of 4 files uploaded").
    std::string summary() const;
};

WatchedFolderWords watchedFolderWords(const AutoUploadWorkState& state);

// The states whose counts are current (idle, waiting, uploading, retrying).
bool hasCurrentCounts(const AutoUploadWorkState& state);

}  // namespace tolvane
