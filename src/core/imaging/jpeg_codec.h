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
#include <variant>

#include "core/imaging/raster_image.h"

namespace tolvane::jpeg_codec {

// A picture decoded whole (decode()): 150 megapixels, about 450 MB of RGB
// samples. Larger ones (phones of 200 megapixels, stitched panoramas) are
// read by decodeBgrRows, scaled, a few rows at a time.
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
// Why a decode gave nothing: the picture's size is past the limits (or no
// memory was left for its rows), decoding it would take more than
// maxMemoryBytes (a progressive file's coefficients), its data is damaged or
// truncated, its samples have more than 8 bits, or it uses a coding this
// libjpeg was built without.
enum class DecodeFailure { tooLarge, damaged, overMemoryLimit, deepSamples, unsupportedCoding };

// Where a streamed decode reads its file: up to `size` bytes into
// `buffer`; 0 at the end or on a read error. Must not throw.
using ByteReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

struct DecodedSize {
    int width = 0;   // of the decoded (scaled) picture
    int height = 0;
    int sourceWidth = 0;  // as the file declares it
    int sourceHeight = 0;
};

// Where a streamed decode puts its rows, as 8-bit BGR (grey and CMYK
// converted): `start` is told the decoded size and answers whether to go
// on (false: no memory); `row` gives where row `y` is to be written
// (`width` x 3 bytes) and `rowDone` is told when it has been. Only a few
// rows of the picture are held by the decoder at a time (the whole
// picture's coefficients for a progressive file, within maxMemoryBytes).
// None of them may throw.
struct RowSink {
    std::function<bool(const DecodedSize&)> start;
    std::function<std::uint8_t*(int y)> row;
    std::function<void(int y)> rowDone;
};

// The file read from `read` as it decodes, `fileBytes` its whole size (so
// the declared size is checked against what the bytes can hold, as in
// decode()), scaled as `limits` ask; the same checks as decode(). Rows
// already given to the sink mean nothing once it fails. A file that ends
// early is drawn as far as it holds, the rest grey, as image viewers do.
std::variant<DecodeFailure, DecodedSize> decodeBgrRows(const ByteReader& read, std::uint64_t fileBytes,
                                                       const DecodeLimits& limits, const RowSink& sink);

// Baseline JPEG at the given quality (1-100); RGB without chroma
// subsampling; the image's ICC profile is embedded.
std::optional<std::string> encode(const RasterImage& image, int quality);

}  // namespace tolvane::jpeg_codec
