/*
 * Remembers files that made a picture worker fail, keyed by request kind, normalised absolute
 * path, size and modification time in nanoseconds. Keys are held in an in-memory set and, when a
 * folder is given, as one entry file each. An entry's name hashes only the kind and the path,
 * while its text holds the whole key. So a file that changed since it failed, or a hash collision,
 * reads as unknown, and the entry is overwritten the next time add is called. A mutex guards both
 * the set and the folder.
 */
#include "vision/worker/failed_pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvane::vision::worker {
namespace {

// An entry's name: FNV-1a of what was asked and the path, stable across runs.
std::uint64_t stableHash(std::string_view text) {
    // The standard 64-bit FNV-1a offset basis and prime.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string entryText(const PictureKey& key) {
    return fmt::format("{}\n{}\n{} {}\n", static_cast<int>(key.kind), key.path, key.size, key.modifiedNanoseconds);
}

}  // namespace

std::optional<PictureKey> pictureKeyOf(RequestKind kind, const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    PictureKey key;
    key.kind = kind;
    key.path = std::filesystem::absolute(file).lexically_normal().native();
    key.size = static_cast<std::uint64_t>(status.st_size);
    // For example, 2 s and 5 ns give 2000000005.
    key.modifiedNanoseconds = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    return key;
}

FailedPictures::FailedPictures(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FailedPictures::entryPath(const PictureKey& key) const {
    return folder_ / fmt::format("{:016x}", stableHash(std::to_string(static_cast<int>(key.kind)) + key.path));
}

bool FailedPictures::contains(const PictureKey& key) {
    std::lock_guard lock(mutex_);
    if (known_.contains(key)) return true;
    if (folder_.empty()) return false;
    // O_NOFOLLOW refuses a symlink in the entry's place. O_NONBLOCK keeps a FIFO in its place from
    // stalling the open.
    const int fd = ::open(entryPath(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string wanted = entryText(key);
    // One byte more than expected is read, so an entry with trailing text yields a larger count
    // and is rejected just like a short one.
    std::string text(wanted.size() + 1, '\0');
    const ssize_t count = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (count != static_cast<ssize_t>(wanted.size()) || text.compare(0, wanted.size(), wanted) != 0) return false;
    // A match found on disk is cached, so the next call for this key touches no file.
    known_.insert(key);
    return true;
}

void FailedPictures::add(const PictureKey& key) {
    std::lock_guard lock(mutex_);
    known_.insert(key);
    if (folder_.empty()) return;
    // Best effort: without the entry the file is only tried again next run.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    ::chmod(folder_.c_str(), 0700);
    const auto entry = entryPath(key);
    const auto temporary = entry.native() + ".new";
    // The text is written to a ".new" file and renamed over the entry, so contains never reads a
    // half-written entry. On a short write or a failed rename the temporary file is removed.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string text = entryText(key);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), entry.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace tolvane::vision::worker
