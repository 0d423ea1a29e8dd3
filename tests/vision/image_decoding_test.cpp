// The analysis's decode into pooled memory: the pixels are those of a plain
// decode, scaled and turned, in every orientation, even in buffers an
// earlier photo left dirty; and a photo after one of its size takes no fresh
// memory.
#include "vision/image_decoding.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "vision/pixel_buffer_pool.h"
#include "vision/preview/image_preview.h"
#include "vision/test_images.h"

#include <opencv2/imgproc.hpp>

namespace tolvane::vision {
namespace {

cv::Mat noisePhoto(std::uint64_t seed) {
    cv::Mat photo(900, 1200, CV_8UC3);
    cv::RNG(seed).fill(photo, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(photo, photo, {5, 5}, 0);  // a photo, not pure noise, so a scaled decode shows its detail
    return photo;
}

// The stored pixels of a plain decode (a buffer of its own, no pool), scaled
// to the working size as the analysis scales.
cv::Mat plainStoredDecode(const std::filesystem::path& file, int wantedLongerSide) {
    PreviewRequest request;
    request.longerSideAtLeast = wantedLongerSide;
    request.preferSpeed = true;
    auto result = decodePreview(file, request);
    if (auto* error = std::get_if<PreviewError>(&result)) {
        ADD_FAILURE() << error->description;
        return {};
    }
    auto& image = std::get<PreviewImage>(result);
    const cv::Mat decoded(image.info.height, image.info.width, CV_8UC3, image.pixels.data());
    const double factor = static_cast<double>(wantedLongerSide) / std::max(decoded.cols, decoded.rows);
    cv::Mat scaled;
    cv::resize(decoded, scaled, cv::Size(static_cast<int>(decoded.cols * factor), static_cast<int>(decoded.rows * factor)),
               0, 0, cv::INTER_LINEAR);
    return scaled;
}

// The stored pixel that lands at upright (x, y), as the EXIF orientation says.
cv::Point storedPointOf(int x, int y, unsigned orientation, int width, int height) {
    switch (orientation) {
        case 2: return {width - 1 - x, y};
        case 3: return {width - 1 - x, height - 1 - y};
        case 4: return {x, height - 1 - y};
        case 5: return {y, x};
        case 6: return {y, height - 1 - x};
        case 7: return {width - 1 - y, height - 1 - x};
        case 8: return {width - 1 - y, x};
        default: return {x, y};
    }
}

cv::Mat turnedByHand(const cv::Mat& stored, unsigned orientation) {
    const bool quarter = orientation >= 5 && orientation <= 8;
    cv::Mat upright(quarter ? stored.cols : stored.rows, quarter ? stored.rows : stored.cols, stored.type());
    for (int y = 0; y < upright.rows; ++y) {
        for (int x = 0; x < upright.cols; ++x) {
            upright.at<cv::Vec3b>(y, x) = stored.at<cv::Vec3b>(storedPointOf(x, y, orientation, stored.cols, stored.rows));
        }
    }
    return upright;
}

TEST(ImageDecoding, EveryOrientationGivesThePixelsOfAPlainDecodeInReusedMemory) {
    test::TempDir dir;
    test::writeImage(dir / "subject.jpg", noisePhoto(1));
    test::writeImage(dir / "other.jpg", noisePhoto(2));
    DecodeLimits limits;
    limits.wantedLongerSide = 1000;  // libjpeg decodes 1050 x 788 (seven eighths), then it is scaled
    const cv::Mat stored = plainStoredDecode(dir / "subject.jpg", limits.wantedLongerSide);
    ASSERT_EQ(stored.cols, 1000);
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        // Another photo of the size first: its buffers go back to the pool
        // holding its pixels, and the subject is decoded into them.
        ASSERT_TRUE(std::holds_alternative<cv::Mat>(decodeForAnalysis(dir / "other.jpg", orientation, limits)));
        const auto before = analysisPixelPool().counts();
        auto decoded = decodeForAnalysis(dir / "subject.jpg", orientation, limits);
        const auto after = analysisPixelPool().counts();
        ASSERT_TRUE(std::holds_alternative<cv::Mat>(decoded));
        const cv::Mat& image = std::get<cv::Mat>(decoded);
        const cv::Mat expected = turnedByHand(stored, orientation);
        ASSERT_EQ(image.size(), expected.size());
        ASSERT_EQ(image.type(), expected.type());
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(after.fresh, before.fresh) << "a photo after one of its size took fresh memory";
        EXPECT_GT(after.reused, before.reused);
    }
}

}  // namespace
}  // namespace tolvane::vision
