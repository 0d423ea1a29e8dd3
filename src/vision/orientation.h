#pragma once
// Turns pixels stored in a camera's sensor order upright, as the EXIF
// orientation (1 to 8) says; other values leave the image as stored. A
// turned image takes its memory from `allocator` (OpenCV's own when null).

#include <opencv2/core.hpp>

namespace tolvane::vision {

cv::Mat uprightImage(const cv::Mat& stored, unsigned orientation, cv::MatAllocator* allocator = nullptr);

}  // namespace tolvane::vision
