#include "vision/orientation.h"

namespace tolvane::vision {

cv::Mat uprightImage(const cv::Mat& stored, unsigned orientation, cv::MatAllocator* allocator) {
    cv::Mat upright;
    upright.allocator = allocator;
    switch (orientation) {
        case 2: cv::flip(stored, upright, 1); break;                          // mirrored left to right
        case 3: cv::rotate(stored, upright, cv::ROTATE_180); break;
        case 4: cv::flip(stored, upright, 0); break;                          // mirrored top to bottom
        case 5: cv::transpose(stored, upright); break;                        // mirrored along the main diagonal
        case 6: cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE); break;
        case 7: cv::transpose(stored, upright); cv::flip(upright, upright, -1); break;  // the other diagonal
        case 8: cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: upright = stored; break;
    }
    return upright;
}

}  // namespace tolvane::vision
