#include "presentation/scaled_to_fill.h"

#include <cmath>

namespace tolvane {

std::optional<PixelSize> scaledToFillSize(double width, double height, double side) {
    if (!(side > 0) || !(width > 0) || !(height > 0) || !std::isfinite(side) || !std::isfinite(width) ||
        !std::isfinite(height)) {
        return std::nullopt;
    }
    const long long shortSide = static_cast<long long>(std::floor(side));
    if (shortSide <= 0) return std::nullopt;
    // The long side: side × long / short, rounded down, never below the
    // short one; computed in one division so it carries a single rounding.
    auto longSide = [&](double longer, double shorter) {
        const double exact = side * longer / shorter;
        if (!(exact < 1e15)) return shortSide;  // absurd ratios are bounded, not overflowed
        const auto value = static_cast<long long>(std::floor(exact));
        return value < shortSide ? shortSide : value;
    };
    if (width <= height) return PixelSize{shortSide, longSide(height, width)};
    return PixelSize{longSide(width, height), shortSide};
}

}  // namespace tolvane
