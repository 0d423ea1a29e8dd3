#pragma once
// The most pixels a worker's decoder can honestly answer a request with:
// what the application checks a reply against before it takes memory for
// the picture or copies a byte of it. A worker taken over by a crafted file
// may claim any size and grow the shared memory to match; a picture far
// larger than asked is refused (its copy alone once took gigabytes).

#include <cstdint>

#include "vision/preview/image_preview.h"

namespace tolvane::vision::worker {

// No side of a picture any decoder gives is longer (JPEG's own limit).
inline constexpr int kLongestHonestSide = 65535;

// The bound for `request` answered in `format`: the decoders stop at the
// smallest reduction that still reaches the asked size, so a side they
// reduce ends below twice the asked one; JPEG (and a RAW's embedded JPEG)
// shrinks by an eighth at most and LibRaw's half-size decode by half, so
// those may be larger, up to the pixel cap of the request's limits shrunk
// alike. A full-size request is bound by the cap of the format.
std::uint64_t largestHonestPicturePixels(const PreviewRequest& request, PreviewFormat format);

}  // namespace tolvane::vision::worker
