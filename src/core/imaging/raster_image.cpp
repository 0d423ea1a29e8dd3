/*
 * Checks that the pixel buffer holds exactly width times height times components samples, counted
 * in 64 bits.
 */
#include "core/imaging/raster_image.h"

namespace tolvane {

bool RasterImage::isValid() const {
    if (width <= 0 || height <= 0) return false;
    const auto expected =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(components());
    return pixels.size() == expected;
}

}  // namespace tolvane
