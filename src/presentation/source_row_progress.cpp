/*
 * Turns upload work states into what a source row shows: a pie from the ratio of completed to
 * total rows, and, for a watched folder, the notice and summary from watchedFolderWords.
 */
#include "presentation/source_row_progress.h"

#include "presentation/upload_counts_words.h"

namespace tolvane {

namespace {
// Only called after rowPieFor has checked that total is at least 1, so it never divides by zero; 3
// of 4 gives 0.75.
double ratio(const UploadWorkState& state) {
    const double value = static_cast<double>(state.completed) / static_cast<double>(state.total);
    return value > 0 ? value : 0;
}
}  // namespace

std::optional<RowPie> rowPieFor(const std::optional<UploadWorkState>& state) {
    // A total of 0 means the row has no upload rows, so no pie is shown.
    if (!state || state->total < 1) return std::nullopt;
    switch (state->kind) {
        case UploadWorkState::Kind::idle:
        case UploadWorkState::Kind::uploading: return RowPie{ratio(*state), false};
        case UploadWorkState::Kind::paused: return RowPie{ratio(*state), true};
    }
    // Reached only when kind holds a value that no case names.
    return std::nullopt;
}

std::optional<std::string> watchedRowWaitText(const std::optional<AutoUploadWorkState>& state) {
    if (!state) return std::nullopt;
    return watchedFolderWords(*state).notice;
}

std::optional<std::string> watchedRowDescription(const std::optional<AutoUploadWorkState>& state) {
    if (!state) return std::nullopt;
    return watchedFolderWords(*state).summary();
}

}  // namespace tolvane
