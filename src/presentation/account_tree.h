#pragma once
// The shape of the account's folders and galleries as the source list lays
// them out (which item sits under which, in Folder::children's order), read
// in one go on a store context of its own so the main thread never waits
// for thousands of rows. Only ids and kinds are kept: names, deletion and
// progress are read per row when a row is drawn.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "store/stack/object_id.h"

namespace tolvane {

class DataManager;
class TNManagedObjectContext;

struct AccountTreeRow {
    int parent = -1;  // index of the row's folder in AccountTree::rows; -1: directly under the root folder
    bool isFolder = false;
    ObjectID id;
    bool operator==(const AccountTreeRow&) const = default;
};

// Every row comes after its folder's row; a folder's children in order.
struct AccountTree {
    std::vector<AccountTreeRow> rows;
};

// Everything under `root` (which has no row). Runs on `context`'s executor;
// throws StoreError when the store cannot be read. A damaged tree with a
// cycle ends: each folder is entered once.
AccountTree readAccountTree(TNManagedObjectContext& context, const ObjectID& root);

// Reads the tree under `root` on a private context of its own and hands it
// to `done` on the main queue; nothing when the store could not be read
// (logged).
void loadAccountTree(const std::shared_ptr<DataManager>& dataManager, const ObjectID& root,
                     std::function<void(std::optional<AccountTree>)> done);

}  // namespace tolvane
