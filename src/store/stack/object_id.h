#pragma once
// The identity of a stored object: its entity and its row id. An object that
// has not been saved yet carries a temporary id (a negative number unique in
// the process), which becomes the permanent row id when its context saves;
// only a permanent id can be resolved by another context.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane {

class EntityDescription;

struct ObjectID {
    const EntityDescription* entity = nullptr;
    std::int64_t key = 0;

    bool isTemporary() const { return key < 0; }
    bool isValid() const { return entity != nullptr && key != 0; }
    friend bool operator==(const ObjectID&, const ObjectID&) = default;
};

// A fresh temporary key.
std::int64_t nextTemporaryKey();

struct ObjectIDHash {
    std::size_t operator()(const ObjectID& id) const {
        return std::hash<const void*>()(id.entity) ^ (std::hash<std::int64_t>()(id.key) * 31u);
    }
};

}  // namespace tolvane
