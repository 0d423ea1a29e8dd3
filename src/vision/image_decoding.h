#pragma once
// The one decode an analysis makes of a file: the upright image in BGR with
// its longer side at most `wantedLongerSide`, decoded by the shared picture
// decoder (preview/image_preview.h) straight into the matrix the engines
// read: JPEG scaled by libjpeg, camera RAW through its embedded preview or
// LibRaw at half size, HEIF decoded whole by libheif (in the picture
// worker) and averaged down before it is handed on, PNG, TIFF, WebP and a
// GIF's first frame reduced while they are read. Every declared size is checked against the pixel caps
// before any pixel memory is taken; damaged, truncated, tiny and unknown
// files end with PerformFailure::noImage.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include <opencv2/core.hpp>

#include "vision/image_analyzer.h"
#include "vision/picture_workers.h"

namespace tolvane::vision {

struct DecodeLimits {
    int wantedLongerSide = 1600;
    // Declared size of a JPEG or RAW, decoded scaled a few rows at a time
    // (a large RAW through its embedded preview): one gigapixel is beyond
    // any camera or phone (they make 200 megapixels).
    std::uint64_t maxScaledSourcePixels = 1'000'000'000;
    // Declared size of a HEIF, decoded whole (phones make 48 megapixels).
    std::uint64_t maxHeifSourcePixels = 64'000'000;
    // Declared size of PNG, GIF, TIFF and WebP, which are reduced to the
    // working size as they are read: one gigapixel is beyond any camera,
    // scanner or screen.
    std::uint64_t maxStreamedSourcePixels = 1'000'000'000;
    // A WebP, HEIF or RAW file read into memory at most (a JPEG is read as
    // it decodes).
    std::uintmax_t maxFileBytes = 256ull * 1024 * 1024;
    // Either side smaller than this gives nothing to analyse.
    int minimumSide = 16;
};

// `workers` decode the file away from this process (picture_workers.h);
// null: in this process (the engines' own tests and benches).
std::variant<PerformError, cv::Mat> decodeForAnalysis(const std::filesystem::path& file,
                                                      std::optional<unsigned> orientation,
                                                      const DecodeLimits& limits = {},
                                                      PictureWorkers* workers = nullptr);

}  // namespace tolvane::vision
