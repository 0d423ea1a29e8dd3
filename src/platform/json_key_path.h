#pragma once
// Walks nested objects of a decoded reply by key, so callers read a value
// deep in a reply without tripping over a level of another type.

#include <initializer_list>

#include <nlohmann/json.hpp>

namespace tolvane {

// The value at `keys` below `root`, or nullptr when a level is missing or is
// not an object.
inline const nlohmann::json* jsonAtKeyPath(const nlohmann::json& root, std::initializer_list<const char*> keys) {
    const nlohmann::json* node = &root;
    for (const char* key : keys) {
        if (!node->is_object()) return nullptr;
        auto found = node->find(key);
        if (found == node->end()) return nullptr;
        node = &*found;
    }
    return node;
}

}  // namespace tolvane
