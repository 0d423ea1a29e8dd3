/*
 * Builds a tile's context menu from its status and the actions its data source set. Each set
 * action becomes one entry, enabled or greyed out by the status, and the entry's run closure holds
 * the action and a copy of the tile's asset reference. The duplicate entries are set apart from
 * the entries before them by one separator.
 */
#include "presentation/upload_pane/upload_tile_menu.h"

#include <string>

#include "core/string_helpers.h"
#include "presentation/upload_pane/duplicate_answers.h"

namespace tolvane {

std::vector<PaneMenuEntry> uploadTileMenu(const UploadTileContent& tile) {
    using Kind = UploadStatus::Kind;
    // Retry is enabled only for fatalError; cancel for uploading, paused, queued and
    // waitingToRetry; the three duplicate entries only for duplicate.
    const Kind kind = tile.status.kind;
    const bool failed = kind == Kind::fatalError;
    const bool cancellable =
        kind == Kind::uploading || kind == Kind::paused || kind == Kind::queued || kind == Kind::waitingToRetry;
    const bool duplicate = kind == Kind::duplicate;

    std::vector<PaneMenuEntry> menu;
    auto add = [&](const UploadTileActions::Action& action, const std::string& title, bool enabled) {
        if (!action) return;  // the source does not offer it here
        PaneMenuEntry entry;
        entry.title = title;
        entry.enabled = enabled;
        // Without an asset there is nothing to act on.
        entry.run = [action, asset = tile.asset] {
            if (asset) action(asset);
        };
        menu.push_back(std::move(entry));
    };
    add(tile.actions.retryFailed, localized("upload_tile_retry"), failed);
    add(tile.actions.cancel, localized("upload_tile_cancel"), cancellable);
    add(tile.actions.showInFileManager, localized("upload_tile_show_in_file_manager"), true);
    // The separator goes where the first duplicate entry landed, and only when entries come before
    // it and at least one duplicate entry was added, so a menu of only duplicate entries, or of
    // none, gets no separator.
    const std::size_t beforeDuplicates = menu.size();
    add(tile.actions.allowDuplicate, duplicateAnswerTitle(DuplicateAnswer::uploadAnyway), duplicate);
    add(tile.actions.replaceDuplicate, duplicateAnswerTitle(DuplicateAnswer::replaceExisting), duplicate);
    add(tile.actions.clearDuplicate, duplicateAnswerTitle(DuplicateAnswer::clear), duplicate);
    if (beforeDuplicates > 0 && menu.size() > beforeDuplicates)
        menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(beforeDuplicates), PaneMenuEntry::separator());
    return menu;
}

}  // namespace tolvane
