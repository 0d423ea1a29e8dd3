#include "vision/image_decoding.h"

#include <algorithm>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "vision/orientation.h"
#include "vision/pixel_buffer_pool.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {
namespace {

PerformError noImage(std::string description) { return {PerformFailure::noImage, std::move(description)}; }

}  // namespace

std::variant<PerformError, cv::Mat> decodeForAnalysis(const std::filesystem::path& file,
                                                      std::optional<unsigned> orientation,
                                                      const DecodeLimits& limits, PictureWorkers* workers) {
    PreviewRequest request;
    request.longerSideAtLeast = limits.wantedLongerSide;
    // The engines look at 224 pixels (labels) or search edges and text at
    // the working size: the fast DCT's error is far below what they see.
    request.preferSpeed = true;
    request.limits.maxScaledSourcePixels = limits.maxScaledSourcePixels;
    request.limits.maxStreamedSourcePixels = limits.maxStreamedSourcePixels;
    request.limits.maxHeifSourcePixels = limits.maxHeifSourcePixels;
    request.limits.maxFileBytes = limits.maxFileBytes;
    // The decoder writes straight into the matrix the engines read, or into
    // the one scaled from; every buffer of the way comes from, and goes back
    // to, the pool, so a photo faults in no fresh pages.
    cv::MatAllocator* const pool = &analysisPixelPool();
    cv::Mat image;
    image.allocator = pool;
    const PixelAllocator allocate = [&image](int width, int height, int channels) {
        image.create(height, width, channels == 4 ? CV_8UC4 : CV_8UC3);
        return PixelTarget{image.data, image.step[0]};
    };
    auto decoded = workers ? workers->decodeInto(file, request, allocate) : decodePreviewInto(file, request, allocate);
    if (auto* failure = std::get_if<PreviewError>(&decoded)) return noImage(failure->description);
    const PreviewInfo& info = std::get<PreviewInfo>(decoded);
    if (info.channels == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    if (image.cols < limits.minimumSide || image.rows < limits.minimumSide) {
        return noImage(fmt::format("The image ({} x {}) is too small to analyse.", image.cols, image.rows));
    }
    // Scaled before it is turned upright, so the turn moves fewer pixels.
    const int longer = std::max(image.cols, image.rows);
    if (longer > limits.wantedLongerSide) {
        const double factor = static_cast<double>(limits.wantedLongerSide) / longer;
        const cv::Size size(std::max(1, static_cast<int>(image.cols * factor)),
                            std::max(1, static_cast<int>(image.rows * factor)));
        cv::Mat scaled;
        scaled.allocator = pool;
        // Area averaging is needed against aliasing only when shrinking by
        // half or more (the decoder already scaled by eighths); it costs
        // several times a bilinear pass at other ratios.
        cv::resize(image, scaled, size, 0, 0, factor <= 0.5 ? cv::INTER_AREA : cv::INTER_LINEAR);
        image = scaled;
    }
    // HEIF carries its own rotation, which the decoder applied; an Exif
    // orientation inside it only repeats it.
    if (info.format == PreviewFormat::heif) return image;
    return uprightImage(image, orientation.value_or(1), pool);
}

}  // namespace tolvane::vision
