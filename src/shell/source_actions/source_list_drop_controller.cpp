/*
 * Connects the view's drag events to a DragReading and hands a drop's planned action to the upload
 * roads. dragEntered starts reading the local paths, validateDrop checks a row against the items
 * once read and the account's accepted-file test, acceptDrop checks again and reads the paths
 * anew, and dragLeft ends the reading. A drop's work runs in the read's callback: plan the action,
 * report skipped and non-local items in one message, then call performDrop.
 */
#include "shell/source_actions/source_list_drop_controller.h"

#include "shell/source_actions/dropped_urls.h"

namespace tolvane::shell {

SourceListDropController::SourceListDropController(std::shared_ptr<SignedInUploadAccount> account,
                                                   std::shared_ptr<UploadRoads> roads, RootFolderReader rootFolder,
                                                   Message message)
    : account_(std::move(account)),
      roads_(std::move(roads)),
      rootFolder_(std::move(rootFolder)),
      message_(std::move(message)) {}

void SourceListDropController::dragEntered(const QMimeData& data, std::function<void()> itemsReady) {
    auto urls = droppedURLs(data);
    // Only the local paths are read while dragging; the callback ignores the items it gets and
    // just tells the view to ask again.
    reading_->begin(std::move(urls.localPaths), [itemsReady = std::move(itemsReady)](const DraggedItems&) {
        if (itemsReady) itemsReady();
    });
}

DropDecision SourceListDropController::validateDrop(const std::optional<SourceItem>& proposed,
                                                    int proposedChildIndex) const {
    const auto& items = reading_->items();
    // While no items have been read, every row refuses.
    if (!items) return {false, proposed, proposedChildIndex};
    const AcceptedFileTest accepted = account_ ? account_->acceptedFileTest() : AcceptedFileTest{};
    return ::tolvane::validateDrop(proposed, proposedChildIndex, *items, accepted);
}

bool SourceListDropController::acceptDrop(const std::optional<SourceItem>& target, const QMimeData& data,
                                          std::function<void()> done) {
    // Answered from the drag's items; the drop itself is checked again.
    if (!validateDrop(target, -1).accepted) {
        if (done) done();
        return false;
    }
    auto urls = droppedURLs(data);
    std::vector<SkippedDragItem> notLocal;
    for (auto& other : urls.others) notLocal.push_back({std::move(other), SkippedDragItem::Reason::notLocal});
    // The callback holds the roads weakly. If they are gone when the read finishes, nothing is
    // performed, but the message and done still run.
    std::weak_ptr<UploadRoads> roads = roads_;
    reading_->read(std::move(urls.localPaths), [this, roads, target, notLocal = std::move(notLocal),
                                                done = std::move(done)](const DraggedItems& items) {
        const AcceptedFileTest accepted = account_ ? account_->acceptedFileTest() : AcceptedFileTest{};
        const auto action = planDrop(target, items, accepted, rootFolder_ ? rootFolder_() : std::nullopt);
        auto skipped = items.skipped;
        skipped.insert(skipped.end(), notLocal.begin(), notLocal.end());
        if (!skipped.empty() && message_) message_("drop_items_skipped_title", describeSkipped(skipped));
        if (auto live = roads.lock()) live->performDrop(action);
        if (done) done();
    });
    // True only says the drop is taken; the work follows when the read finishes.
    return true;
}

void SourceListDropController::dragLeft() { reading_->end(); }

}  // namespace tolvane::shell
