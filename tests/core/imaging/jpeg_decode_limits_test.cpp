// What a JPEG may cost is bounded by its own size: a small file cannot
// declare a large image, data that ends early is not filled in, and a
// smaller result is decoded scaled.
#include <gtest/gtest.h>

#include "core/imaging/image_converter.h"
#include "core/imaging/image_test_support.h"
#include "core/imaging/jpeg_codec.h"

namespace tolvane {
namespace {

using Space = RasterImage::ColorSpace;
using test::gradientImage;

std::string jpegOf(const RasterImage& image) {
    auto data = jpeg_codec::encode(image, 90);
    EXPECT_TRUE(data);
    return data.value_or("");
}

// The frame header's height and width replaced (big-endian, as stored).
std::string declaring(std::string data, int width, int height) {
    const auto sof = data.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return data;
    const char size[4] = {static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                          static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
    data.replace(sof + 5, 4, size, 4);
    return data;
}

TEST(JPEGDecodeLimits, ASmallFileCannotDeclareALargeImage) {
    // Within the pixel cap (117 megapixels), but a few hundred bytes cannot
    // hold the 1.8 million blocks it declares: decoded, it would take
    // seconds and hundreds of MiB, filled in grey.
    const std::string tiny = declaring(jpegOf(gradientImage(8, 8, Space::gray)), 57352, 2048);
    ASSERT_LT(tiny.size(), 1000u);
    ASSERT_LT(57352ull * 2048, jpeg_codec::maxDecodedPixels);
    EXPECT_FALSE(jpeg_codec::decode(tiny));
    EXPECT_FALSE(ImageConverter::jpegData(tiny, UniformType::jpeg));
}

TEST(JPEGDecodeLimits, DataThatEndsEarlyIsRefusedNotFilledIn) {
    const std::string whole = jpegOf(gradientImage(256, 256, Space::rgb));
    ASSERT_TRUE(jpeg_codec::decode(whole));
    // Most of the entropy-coded data is there, enough for the declared size.
    EXPECT_FALSE(jpeg_codec::decode(whole.substr(0, whole.size() * 3 / 4)));
}

TEST(JPEGDecodeLimits, ASmallerResultIsDecodedScaledNeverLarger) {
    const std::string data = jpegOf(gradientImage(64, 48, Space::rgb));
    struct Case {
        int wanted;
        int width;
        int height;
    };
    for (const Case c : {Case{0, 64, 48}, Case{8, 8, 6}, Case{16, 16, 12}, Case{20, 24, 18}, Case{64, 64, 48},
                         Case{1000, 64, 48}}) {
        SCOPED_TRACE(c.wanted);
        jpeg_codec::DecodeLimits limits;
        limits.wantedLongerSide = c.wanted;
        const auto image = jpeg_codec::decode(data, limits);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_TRUE(image->isValid());
    }
}

TEST(JPEGDecodeLimits, TheDeclaredSizeIsBoundedByTheCallersLimit) {
    const std::string data = jpegOf(gradientImage(64, 48, Space::gray));
    jpeg_codec::DecodeLimits limits;
    limits.maxPixels = 64 * 48 - 1;
    EXPECT_FALSE(jpeg_codec::decode(data, limits));
    limits.maxPixels = 64 * 48;
    EXPECT_TRUE(jpeg_codec::decode(data, limits));
}

}  // namespace
}  // namespace tolvane
