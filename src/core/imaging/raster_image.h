#pragma once
// A decoded image held in memory: 8-bit samples, rows top to bottom,
// components interleaved (grey: 1, RGB: 3, CMYK: 4), with the colour profile
// it came with, if any.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct RasterImage {
    enum class ColorSpace { gray, rgb, cmyk };

    int width = 0;
    int height = 0;
    ColorSpace colorSpace = ColorSpace::rgb;
    std::vector<std::uint8_t> pixels;
    // An embedded ICC profile, kept so colours render as in the source.
    std::optional<std::string> iccProfile;

    int components() const { return colorSpace == ColorSpace::gray ? 1 : colorSpace == ColorSpace::rgb ? 3 : 4; }
    // Dimensions positive and the pixel buffer exactly width * height * components.
    bool isValid() const;
};

}  // namespace tolvane
