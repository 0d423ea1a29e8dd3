/*
 * A list ordered by use and a map from key to list node give constant-time lookup, promotion and
 * eviction; total_ sums the sizes of the kept bodies.
 */
#include "imagecache/memory_image_store.h"

namespace tolvane {

std::shared_ptr<const std::string> MemoryImageStore::find(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
}

void MemoryImageStore::store(const std::string& key, std::shared_ptr<const std::string> data) {
    // An old entry is removed first, so total_ never counts one key twice, and storing a null body
    // deletes the key.
    if (const auto found = index_.find(key); found != index_.end()) remove(found->second);
    if (!data || data->size() > capacity_) return;
    total_ += data->size();
    entries_.emplace_front(key, std::move(data));
    index_[key] = entries_.begin();
    while (total_ > capacity_) remove(std::prev(entries_.end()));
}

void MemoryImageStore::remove(std::list<Entry>::iterator entry) {
    total_ -= entry->second->size();
    index_.erase(entry->first);
    entries_.erase(entry);
}

}  // namespace tolvane
