#pragma once
// Rectangles in an upright image from its edges: the convex four-sided
// outlines among the contours of the edge map, each scored by how much of its
// sides lies on edges.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/image_analyzer.h"

namespace tolvane::vision {

struct RectangleLimits {
    std::size_t maximumObservations = 8;
    float minimumConfidence = 0.6f;   // share of the sides' length on edges
    double minimumAspectRatio = 0.3;  // shorter side over longer side
    double minimumSize = 0.1;         // shorter side over the image's shorter side
    int workingLongerSide = 800;      // edges are found at this size
};

// Best first, boxes in lower-left normalised coordinates of `bgr`.
std::vector<RectangleObservation> detectRectangles(const cv::Mat& bgr, const RectangleLimits& limits = {});

}  // namespace tolvane::vision
