#pragma once
// The upload data cache: blobs of upload data on disk, keyed by the UUID of
// the item they belong to, in "Tolvane-AU-Data-Cache" under the user's cache
// directory ($XDG_CACHE_HOME), limited to 2 GiB (trimmed, oldest first, after
// each write).
//
// Every operation first normalises its key: the first UUID-shaped part of the
// text (8-4-4-4-12 non-blank characters joined by hyphens) when there is one,
// else the whole text. So "IMG_<uuid>.jpg", a path holding the UUID and the
// bare UUID all reach the same entry.
//
// When there is no cache directory the cache does not exist: every operation
// does nothing and answers none or false.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/cache/disk_data_cache.h"

namespace tolvane {

class TNCache {
public:
    static constexpr const char* folderName = "Tolvane-AU-Data-Cache";
    static constexpr std::uint64_t defaultSizeLimit = 0x80000000ULL;  // 2 GiB

    static std::optional<std::filesystem::path> url(const std::string& key);
    // Staged at once, written in the background.
    static void storeData(std::string data, const std::string& key);
    // The key's pending change is on disk when this returns.
    static void flush(const std::string& key);
    static bool containsData(const std::string& key);
    static void removeData(const std::string& key);
    // Whether the files take more than 95 % (single-precision 0.95) of the limit.
    static bool isNearlyFull();

    static std::string normalizedKey(const std::string& key);
    // The byte count above which the cache is nearly full, for a limit.
    static std::uint64_t nearlyFullThreshold(std::uint64_t sizeLimit);

    // The process-wide cache, made on first use; null without a cache directory.
    static std::shared_ptr<DiskDataCache> sharedUploadCache();
    // Tests: replaces the shared cache (null: the next use makes it afresh
    // from the current environment).
    static void setSharedUploadCacheForTesting(std::shared_ptr<DiskDataCache> cache);
};

}  // namespace tolvane
