#pragma once
// What the source list's view asks while files or folders are dragged over
// it, and what it hands a drop to. The view calls:
//
//   dragEntered(mime)            on QDragEnterEvent (accept the enter when
//                                the mime data has URLs)
//   validateDrop(row, index)     on every QDragMoveEvent: accepted -> copy,
//                                highlighting decision.target; else ignore
//   acceptDrop(row, mime)        on QDropEvent, with decision.target
//   dragLeft()                   on QDragLeaveEvent and after a drop
//
// The drag's items are read off the main thread (DragReading); until they
// arrive every row refuses, and `itemsReady` lets the view ask again. A
// drop reads the items once more (a file may have gone since the drag
// began) and then does what the row takes: files to a gallery's upload
// workflow, folders to the watched folders or to the folder import. Items
// left out (gone, broken links, names that are not UTF-8, not local) are
// named in one message.
//
// Main-thread object.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "presentation/source_actions/drag_reading.h"
#include "presentation/source_actions/drop_validation.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/upload_roads.h"

class QMimeData;

namespace tolvane::shell {

class SourceListDropController {
public:
    // The account's root folder (its first stored root), none before the
    // first refresh.
    using RootFolderReader = std::function<std::optional<ObjectID>()>;
    // Tells the user why items were left out (title key, text).
    using Message = std::function<void(const std::string& titleKey, const std::string& text)>;

    SourceListDropController(std::shared_ptr<SignedInUploadAccount> account, std::shared_ptr<UploadRoads> roads,
                             RootFolderReader rootFolder, Message message);

    void dragEntered(const QMimeData& data, std::function<void()> itemsReady = {});
    DropDecision validateDrop(const std::optional<SourceItem>& proposed, int proposedChildIndex) const;
    // Answers at once whether the drop is taken; the work follows once the
    // items are read again. `done` (tests) runs after that, taken or not.
    bool acceptDrop(const std::optional<SourceItem>& target, const QMimeData& data, std::function<void()> done = {});
    void dragLeft();

    // The current drag's items, once read.
    const std::optional<DraggedItems>& items() const { return reading_->items(); }

private:
    std::shared_ptr<SignedInUploadAccount> account_;
    std::shared_ptr<UploadRoads> roads_;
    RootFolderReader rootFolder_;
    Message message_;
    std::shared_ptr<DragReading> reading_ = DragReading::create();
    std::vector<std::string> nonLocal_;
};

}  // namespace tolvane::shell
