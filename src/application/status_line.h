#pragma once
// The first line of the tray menu: one summary of the manual and automatic
// uploads, e.g. "12 of 40 uploaded". Computed from plain inputs so the rules
// can be tested without the managers; `statusLineInputs` (status_line_inputs.h)
// reads them from the managers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "autoupload/auto_upload_manager.h"
#include "uploads/upload_work_state.h"

namespace tolvane {

struct StatusLineInputs {
    int failedUploads = 0;                                         // rows in error or cancelled
    std::vector<UploadWorkState> galleries;                        // galleries with upload rows
    std::vector<std::optional<AutoUploadWorkState>> watchedFolders;  // none: no media provider
};

struct StatusLine {
    std::string key;                  // localisation key
    std::vector<std::int64_t> arguments;  // fill %1, %2, ... in order
    bool operator==(const StatusLine&) const = default;
};

StatusLine statusLine(const StatusLineInputs& inputs);

// The localised text of the line, its %1, %2 ... replaced by the arguments.
std::string statusLineText(const StatusLine& line);

}  // namespace tolvane
