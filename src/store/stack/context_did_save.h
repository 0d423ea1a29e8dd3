#pragma once
// What one save wrote, as handed to every other context of the stack: the
// inserted and updated objects with the values written (all values for an
// insert, the changed ones for an update) and the deleted objects.

#include <cstddef>
#include <utility>
#include <vector>

#include "store/stack/object_id.h"
#include "store/stack/stored_value.h"

namespace tolvane {

// An updated object: the changed properties (column positions) and values.
struct SavedObject {
    ObjectID id;
    std::vector<std::pair<std::size_t, StoredValue>> values;
};

// An inserted object: every property's value, in column order.
struct InsertedObject {
    ObjectID id;
    std::vector<StoredValue> values;
};

struct ContextDidSave {
    std::vector<InsertedObject> inserted;
    std::vector<SavedObject> updated;
    std::vector<ObjectID> deleted;

    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

}  // namespace tolvane
