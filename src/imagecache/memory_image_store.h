#pragma once
// The cache's memory share: response bodies by URL, at most `capacity`
// bytes in all, the least recently used dropped first. A body larger than
// the whole capacity is not kept. Not thread-safe: the image cache touches
// it only on its own serial queue.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvane {

class MemoryImageStore {
public:
    explicit MemoryImageStore(std::uint64_t capacity) : capacity_(capacity) {}

    std::shared_ptr<const std::string> find(const std::string& key);  // marks it used
    void store(const std::string& key, std::shared_ptr<const std::string> data);
    std::uint64_t totalBytes() const { return total_; }
    std::uint64_t capacity() const { return capacity_; }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
    void remove(std::list<Entry>::iterator entry);

    const std::uint64_t capacity_;
    std::uint64_t total_ = 0;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace tolvane
