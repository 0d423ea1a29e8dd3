#include "presentation/account_tree.h"

#include <unordered_map>
#include <unordered_set>

#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "platform/quiet_memory_return.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/fetch_request.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

AccountTree readAccountTree(TNManagedObjectContext& context, const ObjectID& rootID) {
    // The whole tree in two reads (every folder, every gallery) rather than
    // two per folder; each folder's children then in Folder::children's order.
    struct Children {
        std::vector<std::shared_ptr<Folder>> folders;
        std::vector<std::shared_ptr<UploadAlbumEntity>> galleries;
    };
    auto allFolders = context.fetch<Folder>(FetchRequest(Folder::entityDescription()));
    std::unordered_map<ObjectID, Children, ObjectIDHash> byParent;
    // Every folder stays held while the galleries are read, so a gallery's
    // parent is found in the context's objects rather than read again.
    for (const auto& folder : allFolders) {
        if (auto above = folder->parent()) byParent[above->objectID()].folders.push_back(folder);
    }
    for (auto& gallery : context.fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()))) {
        if (auto above = gallery->parent()) byParent[above->objectID()].galleries.push_back(std::move(gallery));
    }
    AccountTree tree;
    if (!context.existing<Folder>(rootID)) return tree;
    std::unordered_set<ObjectID, ObjectIDHash> entered;
    // Depth-first; a folder's children are laid out when it is taken, so
    // every row follows its folder's.
    std::vector<std::pair<int, ObjectID>> pending{{-1, rootID}};
    while (!pending.empty()) {
        auto [row, folderID] = pending.back();
        pending.pop_back();
        if (!entered.insert(folderID).second) continue;
        auto found = byParent.find(folderID);
        if (found == byParent.end()) continue;
        auto& children = found->second;
        for (const auto& child : Folder::orderedChildren(std::move(children.folders), std::move(children.galleries))) {
            const bool isFolder = std::dynamic_pointer_cast<Folder>(child) != nullptr;
            if (!isFolder && !std::dynamic_pointer_cast<UploadAlbumEntity>(child)) continue;
            tree.rows.push_back(AccountTreeRow{row, isFolder, child->objectID()});
            if (isFolder) pending.emplace_back(static_cast<int>(tree.rows.size()) - 1, child->objectID());
        }
    }
    return tree;
}

void loadAccountTree(const std::shared_ptr<DataManager>& dataManager, const ObjectID& root,
                     std::function<void(std::optional<AccountTree>)> done) {
    auto context = dataManager->newPrivateContext("Source list tree");
    context->perform([context, root, done = std::move(done)]() mutable {
        std::optional<AccountTree> tree;
        try {
            tree = readAccountTree(*context, root);
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::ui, "The source list could not read the account's folders: {}",
                                     error.what());
        }
        // Thousands of rows were read on this context's thread for a tree of
        // ids: often the last step of a burst (the account's refresh saved,
        // the list read again), so what they leave free goes back once the
        // program is quiet. Asked before the tree is handed on, so whoever
        // holds the tree knows it was asked.
        returnFreedMemoryOnceQuiet();
        mainQueue().async([done = std::move(done), tree = std::move(tree)]() mutable { done(std::move(tree)); });
    });
}

}  // namespace tolvane
