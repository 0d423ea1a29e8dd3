#pragma once
// The first line of the tray menu: one summary of the manual and automatic
// uploads, e.g. "12 of 40 uploaded". Computed from plain inputs so the rules
// can be tested without the managers; `statusLineInputs` (status_line_inputs.h)
// reads them from the managers.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "autoupload/auto_upload_manager.h"
#include "uploads/upload_work_state.h"

namespace tolvane {

struct StatusLineInputs {
    int failedUploads = 0;                                         // rows in error or cancelled
    std::vector<UploadWorkState> galleries;                        // galleries with upload rows
    std::vector<std::optional<AutoUploadWorkState>> watchedFolders;  // none: no media provider
    // Signed out, nothing is sent and the counts belong to nobody: the line
    // says so rather than "0 of 0".
    bool signedIn = true;
};

struct StatusLine {
    StatusLine() = default;
    StatusLine(std::string key, std::vector<std::int64_t> arguments, std::string reason = {}, std::int64_t notSent = 0,
               std::int64_t duplicates = 0)
        : key(std::move(key)),
          arguments(std::move(arguments)),
          reason(std::move(reason)),
          notSent(notSent),
          duplicates(duplicates) {}

    std::string key;                  // localisation key
    std::vector<std::int64_t> arguments;  // the message's {0}, {1}, ... in order
    // Why files wait (a plain sentence), after the counted text; empty for
    // every other line.
    std::string reason;
    // The watched folders' files given up, said on every line that has any
    // ("…, 4 not sent"), and the galleries' rows found to be duplicates
    // ("…, 3 duplicates"): neither is ever among the uploaded.
    std::int64_t notSent = 0;
    std::int64_t duplicates = 0;
    bool operator==(const StatusLine&) const = default;
};

StatusLine statusLine(const StatusLineInputs& inputs);

// The localised text of the line with its counts, in the words the counts
// call for ("1 of 1 file uploaded", "3 of 5 files uploaded"), the
// duplicates and the files not sent, then its reason, in the words of the
// folders' bars (upload_counts_words.h).
std::string statusLineText(const StatusLine& line);

}  // namespace tolvane
