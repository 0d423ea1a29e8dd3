#pragma once
// JPEG decoding and encoding over libjpeg. Outside data is hostile: images
// larger than maxDecodedPixels are refused before any pixel memory is taken,
// and every libjpeg error ends the call with nothing instead of stopping the
// process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/imaging/raster_image.h"

namespace tolvane::jpeg_codec {

// 150 megapixels: about 450 MB of RGB samples, more than any camera makes.
inline constexpr std::uint64_t maxDecodedPixels = 150'000'000;

// Grey stays grey, CMYK and YCCK become CMYK, everything else RGB; an ICC
// profile in APP2 markers is kept.
std::optional<RasterImage> decode(std::string_view data);
// Baseline JPEG at the given quality (1-100); RGB without chroma
// subsampling; the image's ICC profile is embedded.
std::optional<std::string> encode(const RasterImage& image, int quality);

}  // namespace tolvane::jpeg_codec
