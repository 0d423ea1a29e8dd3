/*
 * Implements the two byte sources. MemorySource copies out of a view it does not own. FileSource
 * reads with pread at a position of its own, so the descriptor's offset is never used. Both allow
 * seeking to exactly the end, where a read then gives 0.
 */
#include "vision/preview/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tolvane::vision::preview {

std::size_t MemorySource::read(void* into, std::size_t count) {
    if (at_ >= bytes_.size()) return 0;
    // Copies what is left when fewer than count bytes remain.
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - at_));
    std::memcpy(into, bytes_.data() + at_, taken);
    at_ += taken;
    return taken;
}

bool MemorySource::seek(std::uint64_t offset) {
    if (offset > bytes_.size()) return false;
    at_ = offset;
    return true;
}

std::size_t FileSource::read(void* into, std::size_t count) {
    auto* out = static_cast<char*>(into);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::pread(fd_, out + filled, count - filled, static_cast<off_t>(at_));
        // A read cut short by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file, and a negative result is an error; either way, what was
        // read so far is returned.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
        at_ += static_cast<std::uint64_t>(got);
    }
    return filled;
}

bool FileSource::seek(std::uint64_t offset) {
    // Bounded by the size given at construction, so growth of the file after that is not seen.
    if (offset > size_) return false;
    at_ = offset;
    return true;
}

}  // namespace tolvane::vision::preview
