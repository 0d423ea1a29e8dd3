#pragma once
// The pie a gallery or folder row shows for its upload work state: none
// while the row has no upload rows (or none is asked for, as for a gallery
// deleted on the service), else the share of rows that finished well,
// marked paused while uploads are paused. And what a watched folder's row
// says while files of it wait to be sent again.

#include <optional>
#include <string>

#include "autoupload/auto_upload_manager.h"
#include "uploads/upload_work_state.h"

namespace tolvane {

struct RowPie {
    double progress = 0;  // completed / total, never below 0 (the pie caps 1)
    bool paused = false;
    bool operator==(const RowPie&) const = default;
};

std::optional<RowPie> rowPieFor(const std::optional<UploadWorkState>& state);

// While files of the folder wait for their next attempt, the sentence its
// bar and the tray show ("N files wait to be sent again. <reason>"), so the
// row never looks settled while they say otherwise; none in any other state.
std::optional<std::string> watchedRowWaitText(const std::optional<AutoUploadWorkState>& state);

}  // namespace tolvane
