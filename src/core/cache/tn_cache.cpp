/*
 * Runs the upload data cache's static operations against one process-wide DiskDataCache that is
 * made lazily under a mutex. Each operation gets the shared cache through sharedUploadCache,
 * normalises the caller's key and forwards to that cache. When there is no cache directory, the
 * operation answers none or false. The "made" flag is kept apart from the slot, so a missing
 * directory is looked up only once. The testing setter can clear both to force a fresh lookup.
 */
#include "core/cache/tn_cache.h"

#include <cstdlib>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tolvane {
namespace {

// Guards both sharedSlot and sharedMade; every read or write of either happens under it.
std::mutex sharedMutex;
std::shared_ptr<DiskDataCache>& sharedSlot() {
    static std::shared_ptr<DiskDataCache> cache;
    return cache;
}
bool& sharedMade() {
    static bool made = false;
    return made;
}

// The user's cache directory by the XDG rules; none when neither
// $XDG_CACHE_HOME (absolute) nor $HOME names one.
std::optional<std::filesystem::path> userCacheDirectory() {
    // An empty or relative $XDG_CACHE_HOME is ignored and falls through to $HOME, so "cache" alone
    // never becomes a directory relative to the working directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".cache";
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<DiskDataCache> TNCache::sharedUploadCache() {
    std::lock_guard lock(sharedMutex);
    // Set before the directory lookup, so a failed lookup is remembered: with neither variable
    // set, every later call returns the null slot without reading the environment again.
    if (!sharedMade()) {
        sharedMade() = true;
        if (const auto directory = userCacheDirectory()) {
            sharedSlot() = std::make_shared<DiskDataCache>(*directory / folderName, defaultSizeLimit);
        }
    }
    return sharedSlot();
}

void TNCache::setSharedUploadCacheForTesting(std::shared_ptr<DiskDataCache> cache) {
    std::lock_guard lock(sharedMutex);
    // A null cache clears the flag, so the next sharedUploadCache call rebuilds from the current
    // environment; a non-null one counts as made and is returned as is.
    sharedMade() = cache != nullptr;
    sharedSlot() = std::move(cache);
}

std::string TNCache::normalizedKey(const std::string& key) {
    // ICU counts characters, not bytes, so a non-ASCII character is one \S
    // as it would be for any text.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(key);
    // \S also matches hyphens and punctuation, so the result is the leftmost 36-character run of
    // this shape; in "IMG_ABCDEFGH-IJKL-MNOP-QRST-UVWXYZ123456.jpg" the start at 0 fails
    // ("IMG_ABCD" is followed by 'E'), and the match begins at 4.
    icu::RegexMatcher matcher(icu::UnicodeString(u"(\\S{8}-\\S{4}-\\S{4}-\\S{4}-\\S{12})"), text, 0, status);
    // A bad pattern, a failed search or no match all fall back to the unchanged key, so keys
    // without a UUID are used whole.
    if (U_FAILURE(status) || !matcher.find(status) || U_FAILURE(status)) return key;
    const icu::UnicodeString match = matcher.group(1, status);
    if (U_FAILURE(status)) return key;
    std::string normalised;
    match.toUTF8String(normalised);
    return normalised;
}

std::uint64_t TNCache::nearlyFullThreshold(std::uint64_t sizeLimit) {
    // The float constant is not exactly 0.95: for the 2 GiB default, 2147483648 × 0.95f gives
    // 2040109440, where a double 0.95 would give 2040109465.6.
    return static_cast<std::uint64_t>(static_cast<double>(sizeLimit) * static_cast<double>(0.95f));
}

std::optional<std::filesystem::path> TNCache::url(const std::string& key) {
    const auto cache = sharedUploadCache();
    return cache ? cache->url(normalizedKey(key)) : std::nullopt;
}

void TNCache::storeData(std::string data, const std::string& key) {
    if (const auto cache = sharedUploadCache()) cache->store(std::move(data), normalizedKey(key));
}

void TNCache::flush(const std::string& key) {
    if (const auto cache = sharedUploadCache()) cache->flush(normalizedKey(key));
}

bool TNCache::containsData(const std::string& key) {
    const auto cache = sharedUploadCache();
    return cache && cache->contains(normalizedKey(key));
}

void TNCache::removeData(const std::string& key) {
    if (const auto cache = sharedUploadCache()) cache->remove(normalizedKey(key));
}

bool TNCache::isNearlyFull() {
    const auto cache = sharedUploadCache();
    // Strictly greater: a cache holding exactly the threshold bytes is not nearly full.
    return cache && cache->totalSize() > nearlyFullThreshold(cache->sizeLimit());
}

}  // namespace tolvane
