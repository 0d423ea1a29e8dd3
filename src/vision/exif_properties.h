#pragma once
// The tags of an image file that the analysis needs, read with Exiv2 without
// decoding pixels: JPEG, TIFF, DNG, PNG, WebP, GIF (which holds no Exif:
// no tags, but a picture all the same) and camera RAW containers, BigTIFF
// as a picture without tags, and HEIF's Exif block (taken out by libheif, parsed from memory). No other
// container reader of Exiv2 ever sees a file. The application runs this in
// its picture workers (vision/picture_workers.h), not in its own process.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "vision/image_analyzer.h"

namespace tolvane::vision {

// Nothing when the file is no picture container this reads; an ISO media
// file (HEIF) gives the tags of its Exif block, none without one. A GPS position that
// is not three non-negative rationals, or lies beyond 90 degrees of latitude
// or 180 of longitude, is absent; so is an orientation outside 1 to 8.
std::optional<ImageProperties> readImageProperties(const std::filesystem::path& file);

struct ImageHeader {
    std::uint32_t width = 0;  // 0 when the container does not say
    std::uint32_t height = 0;
};

// The first image's size as its container states it, without decoding it.
std::optional<ImageHeader> readImageHeader(const std::filesystem::path& file);

}  // namespace tolvane::vision
