#pragma once
// Pixel rectangles (origin top left) as the analyses report them: fractions of
// the image's width and height with the origin at the lower left.

#include <algorithm>

#include <opencv2/core.hpp>

#include "vision/image_analyzer.h"

namespace tolvane::vision {

inline NormalizedRect lowerLeftNormalized(const cv::Rect& box, const cv::Size& image) {
    const cv::Rect inside = box & cv::Rect(0, 0, image.width, image.height);
    const double width = std::max(1, image.width);
    const double height = std::max(1, image.height);
    return {inside.x / width, (image.height - inside.y - inside.height) / height, inside.width / width,
            inside.height / height};
}

}  // namespace tolvane::vision
