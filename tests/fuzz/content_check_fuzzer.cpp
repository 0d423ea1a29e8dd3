// The content check over any file, under each name it compares and one it
// does not: it must answer (never read past the file, never throw, never
// read more blocks than its budget), give a reason for every verdict, and
// answer the same twice and the same through a reader as over the bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "core/files/content_signature.h"

namespace {

constexpr std::array<std::string_view, 29> kExtensions{
    "jpg", "png", "gif", "tif", "bmp", "webp", "heic", "avif", "mp4", "mov", "avi", "mkv", "webm", "mpg", "vob",
    "wmv", "mts", "m2ts", "h264", "dng", "cr2", "cr3", "raf", "orf", "rw2", "crw", "mrw", "x3f", "xmp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view extension = kExtensions[data[0] % kExtensions.size()];
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const auto first = tolvane::judgeContent(extension, file);
    const auto again = tolvane::judgeContent(extension, file);
    if (first.found.empty() || first.verdict != again.verdict || first.found != again.found) std::abort();
    // Through a reader that checks every read lies in the file, and counts them.
    int reads = 0;
    tolvane::MediaBytes bytes(file.size(), [&](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
        if (offset >= file.size() || count == 0 || count > tolvane::MediaBytes::kBlockBytes) std::abort();
        ++reads;
        const std::size_t n = std::min<std::uint64_t>(count, file.size() - offset);
        std::memcpy(into, file.data() + offset, n);
        return n;
    });
    const auto read = tolvane::judgeContent(extension, bytes);
    if (read.verdict != first.verdict || read.found != first.found || reads > tolvane::MediaBytes::kBlockReads) std::abort();
    return 0;
}
