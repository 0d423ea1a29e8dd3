#include "vision/worker/honest_picture_size.h"

#include <algorithm>

namespace tolvane::vision::worker {

std::uint64_t largestHonestPicturePixels(const PreviewRequest& request, PreviewFormat format) {
    const PreviewLimits& limits = request.limits;
    std::uint64_t cap = limits.maxStreamedSourcePixels;
    if (format == PreviewFormat::jpeg || format == PreviewFormat::raw) cap = limits.maxScaledSourcePixels;
    if (format == PreviewFormat::heif) cap = limits.maxHeifSourcePixels;
    const std::uint64_t longer = static_cast<std::uint64_t>(std::max(request.longerSideAtLeast, 0));
    const std::uint64_t shorter = static_cast<std::uint64_t>(std::max(request.shorterSideAtLeast, 0));
    if (longer == 0 && shorter == 0) return cap;
    // One more reduction would miss the ask: the longer side is below twice
    // the asked longer one (so is the shorter), or the shorter side below
    // twice its asked one while the longer may be anything up to the
    // longest side (a panorama). (+1: rounding up of reduced sides.)
    std::uint64_t reduced = 0;
    if (longer > 0) reduced = std::max(reduced, (2 * longer + 1) * (2 * longer + 1));
    if (shorter > 0) reduced = std::max(reduced, (2 * shorter + 1) * std::uint64_t(kLongestHonestSide));
    if (format == PreviewFormat::jpeg) reduced = std::max(reduced, cap / 64 + 2 * std::uint64_t(kLongestHonestSide));
    if (format == PreviewFormat::raw) reduced = std::max(reduced, cap / 4 + 2 * std::uint64_t(kLongestHonestSide));
    return std::min(reduced, cap);
}

}  // namespace tolvane::vision::worker
