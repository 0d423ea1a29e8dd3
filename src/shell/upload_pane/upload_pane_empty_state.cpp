/*
 * Checks the source in a fixed order and returns the first message that applies; nullopt tells the
 * pane to hide the message and show the grid.
 */
#include "shell/upload_pane/upload_pane_empty_state.h"

namespace tolvane::shell {

std::optional<EmptyState> paneEmptyState(UploadDataSource* source) {
    using Kind = EmptyState::Kind;
    if (!source) return EmptyState::of(Kind::noSelection);
    if (const auto error = source->error()) {
        switch (error->kind()) {
            case FolderError::Kind::maxDepthExceeded: return EmptyState::of(Kind::maxDepthExceeded);
            case FolderError::Kind::notAttached: return EmptyState::of(Kind::disconnected);
            default: return EmptyState::of(Kind::error);
        }
    }
    if (source->isReadingFirstContent()) return std::nullopt;
    const int sections = source->numberOfSections();
    if (sections <= 0) return EmptyState::of(Kind::waitingForFiles);
    // One section with items is enough to show the grid: sections holding 0, 0 and 2 items give
    // nullopt at the third.
    for (int section = 0; section < sections; ++section) {
        if (source->numberOfItems(section) > 0) return std::nullopt;
    }
    return EmptyState::emptyUploadQueue(source->title(), source->privacyLevel());
}

}  // namespace tolvane::shell
