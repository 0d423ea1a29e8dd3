#pragma once
// The decoders behind image_preview.h, one per format: JPEG, PNG, GIF and
// TIFF read from a ByteSource (the open file) as they decode, the others over
// the file's bytes already in memory. Internal to the preview target.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vision/preview/byte_source.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision::preview {

using Decoded = std::variant<PreviewError, PreviewInfo>;

inline PreviewError failure(PreviewErrorKind kind, std::string description) { return {kind, std::move(description)}; }

// A declared size within `cap` pixels (and positive sides).
inline bool withinCap(std::uint64_t width, std::uint64_t height, std::uint64_t cap) {
    return width > 0 && height > 0 && width <= (1u << 30) && height <= (1u << 30) && width * height <= cap;
}

// A declared size of a streamed format (PNG, GIF, WebP, TIFF) within the caps.
inline bool withinStreamedCap(std::uint64_t width, std::uint64_t height, const PreviewLimits& limits) {
    return width <= limits.maxStreamedSide && height <= limits.maxStreamedSide &&
           withinCap(width, height, limits.maxStreamedSourcePixels);
}

// The picture of `width` x `height` reaches what the request asks.
inline bool reachesRequest(int width, int height, const PreviewRequest& request) {
    const int longer = width > height ? width : height;
    const int shorter = width > height ? height : width;
    return longer >= request.longerSideAtLeast && shorter >= request.shorterSideAtLeast;
}

// The allocator's answer checked: room for `width` pixels of `channels` a row.
inline bool usableTarget(const PixelTarget& target, int width, int channels) {
    return target.data != nullptr && target.stride >= static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
}
// The sentences of a picture refused for its size, as a person reads them
// under its tile: "Too large to picture: a HEIF image over 64 megapixels."
// `kind` names the format ("HEIF image").
std::string overPixelLimit(std::string_view kind, std::uint64_t limitPixels);
// Over the streamed formats' caps: the side or the pixels, whichever it is.
std::string overStreamedLimit(std::string_view kind, std::uint64_t width, std::uint64_t height, const PreviewLimits& limits);
// A file read whole that is over `limitBytes`.
std::string overFileLimit(std::uintmax_t limitBytes);
// A video an installed thumbnailer made no picture of: cut short, or (its
// structure whole) that the thumbnailer made none, which claims no damage:
// a whole movie of one H.264 frame is one the desktop's thumbnailer cannot
// picture though every player shows it.
std::string missingVideoPictureSentence(bool cutShort);

PixelTarget allocateChecked(const PixelAllocator& allocate, int width, int height, int channels);

Decoded decodeJpeg(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodePng(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodeGif(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodeWebp(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodeTiff(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodeHeif(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate);
Decoded decodeRaw(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate);
std::optional<std::string> heifExif(std::string_view bytes);

}  // namespace tolvane::vision::preview
