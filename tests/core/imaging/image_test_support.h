#pragma once
// Helpers of the image tests: synthetic images and a reader of a JPEG's
// frame header written apart from the codec, so a test does not trust the
// code it checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/imaging/raster_image.h"

namespace tolvane::test {

inline RasterImage gradientImage(int width, int height, RasterImage::ColorSpace space) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.colorSpace = space;
    image.pixels.resize(static_cast<std::size_t>(width) * height * image.components());
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < image.components(); ++c) {
                image.pixels[i++] = static_cast<std::uint8_t>((x * 255 / width + y * 97 / height + c * 60) % 256);
            }
        }
    }
    return image;
}

struct JPEGFrame {
    int width = 0;
    int height = 0;
    int components = 0;
};

// The first SOF segment of JPEG data that starts with SOI and ends with EOI.
inline std::optional<JPEGFrame> readJPEGFrame(std::string_view data) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    if (byte(data.size() - 2) != 0xFF || byte(data.size() - 1) != 0xD9) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= data.size()) {
        if (byte(i) != 0xFF) return std::nullopt;
        const std::uint8_t marker = byte(i + 1);
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (i + 10 > data.size()) return std::nullopt;
            return JPEGFrame{(byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6), byte(i + 9)};
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace tolvane::test
