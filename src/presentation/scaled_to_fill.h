#pragma once
// The size of an image scaled to cover a square of `side`: the aspect ratio
// kept, the shorter side exactly `side` and the longer one rounded down (the
// caller crops to the square). Computing the short side as width × scale
// and rounding down would lose a pixel to floating point for widths such as
// 97 and 161 (200/97 × 97 is 199.99...), so the short side is set, not
// computed. Nothing for a side or an image size that is not positive.

#include <optional>

namespace tolvane {

struct PixelSize {
    long long width = 0;
    long long height = 0;
    bool operator==(const PixelSize&) const = default;
};

std::optional<PixelSize> scaledToFillSize(double width, double height, double side);

}  // namespace tolvane
