#pragma once
// A folder of blobs keyed by text, with a size limit.
//
// Each key's file is named by the SHA-1 of the key's UTF-8 bytes (40
// lowercase hexadecimal digits), so any key text makes a safe file name and
// never reaches the path itself. Changes are staged in memory and answered
// from there at once; a writer executor of the cache's own puts them on disk
// (atomically: a reader sees the old or the new blob, never half of one) and
// then trims the folder to the size limit, removing the files written
// longest ago first. Every operation may be called from any thread; file
// errors stay inside the cache (a failed write leaves the key absent).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/executor.h"

namespace tolvane {

class DiskDataCache {
public:
    DiskDataCache(std::filesystem::path folder, std::uint64_t sizeLimit);
    ~DiskDataCache();  // writes what is staged, then stops the writer
    DiskDataCache(const DiskDataCache&) = delete;
    DiskDataCache& operator=(const DiskDataCache&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t sizeLimit() const;
    // Takes effect with the next trim (after the next write).
    void setSizeLimit(std::uint64_t bytes);

    // The file that holds, or would hold, the key's data; none for an empty key.
    std::optional<std::filesystem::path> url(const std::string& key) const;
    // Stages the data and returns; the writer puts it on disk.
    void store(std::string data, const std::string& key);
    // Writes the key's pending change (store or removal) before returning.
    void flush(const std::string& key);
    // Waits until every change staged before the call is on disk.
    void flushAll();
    // A staged store counts as present, a staged removal as absent;
    // otherwise whether the file exists.
    bool contains(const std::string& key) const;
    void remove(const std::string& key);
    // The sum of the sizes of the folder's files.
    std::uint64_t totalSize() const;

    // The file name of a key: 40 lowercase hexadecimal digits of its SHA-1;
    // none for an empty key.
    static std::optional<std::string> fileName(const std::string& key);

private:
    struct Staged {
        std::shared_ptr<const std::string> data;  // null: a removal
        std::uint64_t generation = 0;
    };

    void stage(const std::string& name, std::shared_ptr<const std::string> data);
    void writeStaged(const std::string& name);  // on the writer
    void trim();                                // on the writer

    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Staged> staged_;  // by file name
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t sizeLimit_;
    SerialExecutor writer_;
};

}  // namespace tolvane
