#pragma once
// The pie a gallery or folder row shows for its upload work state: none
// while the row has no upload rows (or none is asked for, as for a gallery
// deleted on the service), else the share of rows that finished well,
// marked paused while uploads are paused.

#include <optional>

#include "uploads/upload_work_state.h"

namespace tolvane {

struct RowPie {
    double progress = 0;  // completed / total, never below 0 (the pie caps 1)
    bool paused = false;
    bool operator==(const RowPie&) const = default;
};

std::optional<RowPie> rowPieFor(const std::optional<UploadWorkState>& state);

}  // namespace tolvane
