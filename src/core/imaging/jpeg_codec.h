#pragma once
// JPEG decoding and encoding over libjpeg. Outside data is hostile: images
// larger than maxDecodedPixels are refused before any pixel memory is taken,
// and every libjpeg error ends the call with nothing instead of stopping the
// process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/imaging/raster_image.h"

namespace tolvane::jpeg_codec {

// 150 megapixels: about 450 MB of RGB samples, more than any camera makes.
inline constexpr std::uint64_t maxDecodedPixels = 150'000'000;
// What libjpeg may take for itself beside the decoded image (the whole-image
// coefficient buffers of a progressive file): a 150-megapixel progressive
// image with subsampled colour needs about 450 MB.
inline constexpr long maxDecoderMemoryBytes = 512L * 1024 * 1024;
// The most scans a file may have: each one is a pass over the whole image.
inline constexpr int maxScans = 500;

struct DecodeLimits {
    std::uint64_t maxPixels = maxDecodedPixels;  // of the declared size
    long maxMemoryBytes = maxDecoderMemoryBytes;
    // When positive, the image is decoded scaled down (by libjpeg, in
    // eighths) to the smallest size whose longer side still reaches it; the
    // image is never scaled up.
    int wantedLongerSide = 0;
    // When positive, the same with the shorter side: a picture that is to
    // fill a square is cropped, so its shorter side must reach the square's.
    int wantedShorterSide = 0;
    // The faster integer DCT and plain (not smoothed) chroma upsampling: a
    // little less exact, for readers that scale and filter the picture
    // further anyway.
    bool preferSpeed = false;
};

// Grey stays grey, CMYK and YCCK become CMYK, everything else RGB; an ICC
// profile in APP2 markers is kept.
//
// What a file may cost is bounded by its size: a declared size that its
// bytes cannot hold is refused before decoding (a 162-byte file declaring
// 117 megapixels would otherwise be decoded whole, filled in grey). Every
// 8 x 8 block of a JPEG's entropy-coded data takes at least one bit;
// arithmetic coding could in principle do with less, and such a file is
// refused too. Data that ends early is refused rather than filled in.
std::optional<RasterImage> decode(std::string_view data, const DecodeLimits& limits = {});
// Where decodeBgr writes: rows of `stride` bytes from `data`, owned by the
// caller, so the pixels are written once, straight into the buffer their
// reader uses. A null `data` refuses the image (no memory).
struct PixelTarget {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};
using PixelAllocator = std::function<PixelTarget(int width, int height)>;

struct DecodedSize {
    int width = 0;   // of the decoded (scaled) picture
    int height = 0;
    int sourceWidth = 0;  // as the file declares it
    int sourceHeight = 0;
};

// The image decoded as 8-bit BGR (grey and CMYK converted) into what
// `allocate` gives for its decoded size; the same checks and limits as
// decode(). Nothing when the file is refused or damaged; rows already
// written are then meaningless.
std::optional<DecodedSize> decodeBgr(std::string_view data, const DecodeLimits& limits, const PixelAllocator& allocate);

// Baseline JPEG at the given quality (1-100); RGB without chroma
// subsampling; the image's ICC profile is embedded.
std::optional<std::string> encode(const RasterImage& image, int quality);

}  // namespace tolvane::jpeg_codec
