// The content check over any first bytes, under each name it compares and
// one it does not: it must answer (never read past the bytes, never throw),
// give a reason for every verdict, and answer the same twice.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/files/content_signature.h"

namespace {

constexpr std::array<std::string_view, 24> kExtensions{
    "jpg", "png", "gif", "tif", "bmp", "webp", "heic", "avif", "mp4", "mov", "avi", "mkv",
    "mpg", "wmv", "mts", "h264", "dng", "cr2", "cr3", "raf", "orf", "rw2", "x3f", "xmp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view extension = kExtensions[data[0] % kExtensions.size()];
    // Only the bytes the check reads from a file.
    const std::span<const std::uint8_t> head(data + 1, std::min(size - 1, tolvane::kContentSignatureBytes));
    const auto first = tolvane::judgeContent(extension, head);
    const auto again = tolvane::judgeContent(extension, head);
    if (first.found.empty() || first.verdict != again.verdict || first.found != again.found) std::abort();
    return 0;
}
