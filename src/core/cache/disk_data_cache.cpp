/*
 * Stages every change in memory and lets a serial writer put it on disk. stage records each change
 * under mutex_ with a rising generation and queues writeStaged, so contains sees the change at
 * once. writeStaged takes the latest staged change for a name and writes or removes its file. It
 * erases the staged entry only if no newer change arrived meanwhile, and trims the folder after a
 * store. flush runs one name's write on the writer and waits; flushAll and the destructor wait for
 * an empty task, which drains everything queued earlier.
 */
#include "core/cache/disk_data_cache.h"

#include <algorithm>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "platform/app_paths.h"

namespace tolvane {
namespace fs = std::filesystem;

namespace {

struct CachedFile {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type written;
};

// Regular files of the folder; the writer's half-written temporary files
// (hidden, "." first) count towards the size too, since they take the space.
std::vector<CachedFile> listFiles(const fs::path& folder) {
    std::vector<CachedFile> files;
    std::error_code error;
    // A listing error ends the loop and returns the files seen so far, so a missing folder gives
    // an empty list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || entryError) continue;
        // A file whose size or write time cannot be read is skipped: it neither counts toward the
        // total nor gets trimmed.
        CachedFile file{it->path(), static_cast<std::uint64_t>(it->file_size(entryError)), {}};
        if (entryError) continue;
        file.written = it->last_write_time(entryError);
        if (entryError) continue;
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

DiskDataCache::DiskDataCache(fs::path folder, std::uint64_t sizeLimit)
    : folder_(std::move(folder)), sizeLimit_(sizeLimit), writer_("Tolvane-AU-Data-Cache writer") {}

DiskDataCache::~DiskDataCache() { flushAll(); }

std::uint64_t DiskDataCache::sizeLimit() const {
    std::lock_guard lock(mutex_);
    return sizeLimit_;
}

void DiskDataCache::setSizeLimit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    sizeLimit_ = bytes;
}

std::optional<std::string> DiskDataCache::fileName(const std::string& key) {
    if (key.empty()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    name.reserve(length * 2);
    // SHA-1 gives 20 bytes, each written as two hex digits with the high nibble first (byte 0x3f
    // becomes "3f"), so the name has 40 characters.
    for (unsigned int i = 0; i < length; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 0x0f]);
    }
    return name;
}

std::optional<fs::path> DiskDataCache::url(const std::string& key) const {
    const auto name = fileName(key);
    if (!name) return std::nullopt;
    return folder_ / *name;
}

void DiskDataCache::stage(const std::string& name, std::shared_ptr<const std::string> data) {
    {
        std::lock_guard lock(mutex_);
        // Staging a name again replaces its pending change. The earlier queued write then finds
        // the newer data and writes it, and the later task finds nothing left and returns.
        staged_[name] = Staged{std::move(data), nextGeneration_++};
    }
    // The task captures this, so the writer must finish before the cache is gone; the destructor's
    // flushAll waits for it.
    writer_.async([this, name] { writeStaged(name); });
}

void DiskDataCache::store(std::string data, const std::string& key) {
    const auto name = fileName(key);
    if (!name) return;
    stage(*name, std::make_shared<const std::string>(std::move(data)));
}

void DiskDataCache::remove(const std::string& key) {
    const auto name = fileName(key);
    if (!name) return;
    stage(*name, nullptr);
}

void DiskDataCache::flush(const std::string& key) {
    const auto name = fileName(key);
    if (!name) return;
    // name is captured by reference, which holds only because sync returns after the task has run.
    writer_.sync([this, &name] { writeStaged(*name); });
}

void DiskDataCache::flushAll() {
    writer_.sync([] {});
}

bool DiskDataCache::contains(const std::string& key) const {
    const auto name = fileName(key);
    if (!name) return false;
    {
        std::lock_guard lock(mutex_);
        // A staged entry decides alone: a pending removal reports absent even while the old file
        // is still on disk.
        if (const auto found = staged_.find(*name); found != staged_.end()) return found->second.data != nullptr;
    }
    std::error_code error;
    return fs::is_regular_file(folder_ / *name, error);
}

std::uint64_t DiskDataCache::totalSize() const {
    std::uint64_t total = 0;
    for (const auto& file : listFiles(folder_)) total += file.size;
    return total;
}

void DiskDataCache::writeStaged(const std::string& name) {
    Staged change;
    {
        std::lock_guard lock(mutex_);
        const auto found = staged_.find(name);
        if (found == staged_.end()) return;  // written already (a flush came first)
        change = found->second;
    }
    const fs::path file = folder_ / name;
    std::error_code error;
    if (change.data) {
        // The blobs are the user's upload data: the folder is private.
        if (fs::create_directories(folder_, error); !error) {
            // owner_all with replace leaves read, write and search permission for the owner only.
            fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
        }
        // A failed atomic write removes the file, so the key reads absent rather than keeping an
        // older blob.
        if (!writeFileAtomically(file, *change.data)) fs::remove(file, error);
    } else {
        fs::remove(file, error);
    }
    {
        std::lock_guard lock(mutex_);
        // A newer change staged meanwhile has its own write queued.
        const auto found = staged_.find(name);
        // Example: a store gets generation 5 and a removal gets 6 while 5 is being written. Entry
        // 5 is then not erased, and the queued task for 6 removes the file.
        if (found != staged_.end() && found->second.generation == change.generation) staged_.erase(found);
    }
    // A removal only shrinks the folder, so only a store triggers trimming.
    if (change.data) trim();
}

void DiskDataCache::trim() {
    const std::uint64_t limit = sizeLimit();
    auto files = listFiles(folder_);
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    // Example: limit 100 with files of 60 (oldest), 30 and 40 bytes gives a total of 130. Removing
    // the 60-byte file leaves 70, and the loop stops there.
    if (total <= limit) return;
    std::sort(files.begin(), files.end(),
              [](const CachedFile& a, const CachedFile& b) { return a.written < b.written; });
    for (const auto& file : files) {
        if (total <= limit) break;
        std::error_code error;
        // A file that cannot be removed keeps its size in the total, and trimming moves on to the
        // next newer file.
        if (fs::remove(file.path, error)) total -= file.size;
    }
}

}  // namespace tolvane
