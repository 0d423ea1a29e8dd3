#pragma once
// The pie a gallery or folder row shows for its upload work state: none
// while the row has no upload rows (or none is asked for, as for a gallery
// deleted on the service), else the share of rows that finished well,
// marked paused while uploads are paused. And what a watched folder's row
// says while files of it wait or were not sent.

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

// The notice a watched folder's row shows with its mark, in the words of
// its bar and the tray (upload_counts_words.h): the files that wait and why
// ("N files wait to be sent again, 4 not sent. <reason>"), else, while files
// were not sent, the counts ("16 of 20 files uploaded, 4 not sent"); none
// while all is well, so the row never looks settled while they say otherwise.
std::optional<std::string> watchedRowWaitText(const std::optional<AutoUploadWorkState>& state);
// The row's accessible description: the notice, else the folder's state,
// with its counts ("Up to date; 2 of 2 files uploaded"); none without a state.
std::optional<std::string> watchedRowDescription(const std::optional<AutoUploadWorkState>& state);

}  // namespace tolvane
