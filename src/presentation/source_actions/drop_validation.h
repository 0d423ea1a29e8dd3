#pragma once
// What the source list does with a drag over one of its rows: the answer
// while the drag moves (copy or nothing, and the row the drop really lands
// on), and what a drop does. Pure: the dragged items were read elsewhere
// (off the main thread) and whether a file is of an accepted kind is asked
// of `isAcceptedFile`, which must not wait on anything.
//
//   proposed row                     takes                      lands on
//   none (between or below rows)     nothing
//   the site section                 folders only               the section, index 0
//   a site folder                    folders only               the folder itself, on the row (-1)
//   a gallery                        files, one accepted        the gallery, proposed index
//   the watched section or a folder  folders only               the watched section, index 0
//
// So a drag that mixes files and folders is refused everywhere.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "presentation/source_actions/dragged_items.h"
#include "presentation/source_item.h"

namespace tolvane {

using AcceptedFileTest = std::function<bool(const std::filesystem::path&)>;

struct DropDecision {
    bool accepted = false;               // copy when true, none otherwise
    std::optional<SourceItem> target;    // where the drop lands (the proposed row when refused)
    int childIndex = -1;
    bool operator==(const DropDecision&) const = default;
};

DropDecision validateDrop(const std::optional<SourceItem>& proposed, int proposedChildIndex,
                          const DraggedItems& items, const AcceptedFileTest& isAcceptedFile);

// What an accepted drop asks for.
struct DropAction {
    enum class Kind { refuse, addWatchedFolders, uploadToGallery, importFolders };
    Kind kind = Kind::refuse;
    std::vector<std::filesystem::path> urls;  // folders, or every dragged file for a gallery
    std::optional<ObjectID> destination;      // the gallery, or the folder the import goes into
};

// The drop on `target` (already retargeted by validateDrop), checked again
// against the items read at drop time. `rootFolder` is the account's root
// folder; without one a drop on the site section is refused.
DropAction planDrop(const std::optional<SourceItem>& target, const DraggedItems& items,
                    const AcceptedFileTest& isAcceptedFile, const std::optional<ObjectID>& rootFolder);

}  // namespace tolvane
