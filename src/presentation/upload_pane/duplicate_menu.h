#pragma once
// The menu behind the duplicate section's "Resolve…" button: the three
// answers of duplicate_answers.h, always enabled (the button
// only shows while the section has rows). Allowing and replacing apply to
// every duplicate of the gallery; "Clear" removes the rows the pane shows in
// its duplicate section, reported as acted on in the pane (detailView),
// where the gallery menu's "Clear" reports the status bar.

#include <functional>
#include <memory>
#include <vector>

#include "presentation/upload_pane/pane_menu_entry.h"
#include "store/entities/upload_entity.h"

namespace tolvane {

class UploadAlbumDataSource;
class UploadManager;

struct DuplicateMenuActions {
    std::function<void(UploadEntity::DuplicateUploadStrategy)> resolveDuplicates;
    std::function<void()> clearDuplicateSection;
};

// The three entries, in order; an empty action makes its entry do nothing.
std::vector<PaneMenuEntry> duplicateMenu(const DuplicateMenuActions& actions);

// The actions over the manager and the source's gallery and duplicate
// section, both held weakly and resolved when an entry runs: once either
// is gone, nothing happens. "Clear" passes only rows still in the
// duplicate status, so a row resolved since the section was grouped is not
// removed with them.
DuplicateMenuActions duplicateMenuActions(std::weak_ptr<UploadManager> manager,
                                          std::weak_ptr<UploadAlbumDataSource> source);

}  // namespace tolvane
