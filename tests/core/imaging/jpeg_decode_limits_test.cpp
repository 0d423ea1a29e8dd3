// What a JPEG may cost is bounded by its own size: a small file cannot
// declare a large image, data that ends early is not filled in, and a
// smaller result is decoded scaled.
#include <gtest/gtest.h>

#include "core/imaging/image_converter.h"
#include "core/imaging/image_test_support.h"
#include "core/imaging/jpeg_codec.h"
#include "core/imaging/progressive_jpeg.h"

namespace tolvane {
namespace {

using Space = RasterImage::ColorSpace;
using test::gradientImage;

std::string jpegOf(const RasterImage& image) {
    auto data = jpeg_codec::encode(image, 90);
    EXPECT_TRUE(data);
    return data.value_or("");
}

// The frame header's height and width replaced (big-endian, as stored);
// `frame` names the header's marker: 0xC0 baseline, 0xC2 progressive.
std::string declaring(std::string data, int width, int height, char frame = '\xC0') {
    const auto sof = data.find(std::string("\xFF") + frame);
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

TEST(JPEGDecodeLimits, AFileOfMoreScansThanTheCapIsRefused) {
    // Each scan is a pass over the whole image, so a small file of many
    // scans costs many times its size. Both files are valid progressions.
    const RasterImage grey = gradientImage(16, 16, Space::gray);
    struct Case {
        int scans;
        bool decoded;
    };
    for (const Case c : {Case{jpeg_codec::maxScans, true}, Case{jpeg_codec::maxScans + 1, false}}) {
        SCOPED_TRACE(c.scans);
        const auto script = test::greyScanScript(c.scans);
        const auto data = test::progressiveJPEG(grey, &script);
        ASSERT_TRUE(data);
        ASSERT_EQ(test::countScans(*data), c.scans);
        const auto image = jpeg_codec::decode(*data);
        ASSERT_EQ(image.has_value(), c.decoded);
        if (image) {
            EXPECT_EQ(image->width, 16);
        }
    }
}

TEST(JPEGDecodeLimits, AProgressiveFileNeedingMoreThanTheMemoryCapIsRefused) {
    // A progressive file is held whole as coefficients before any row comes
    // out: 2 MiB for this 1024 x 1024 grey image. The default cap (512 MiB)
    // is lowered below that so a modest file can show it.
    const RasterImage grey = gradientImage(1024, 1024, Space::gray);
    const auto progressive = test::progressiveJPEG(grey);
    ASSERT_TRUE(progressive);
    ASSERT_GT(test::countScans(*progressive), 1);
    const auto baseline = jpegOf(grey);
    struct Case {
        const std::string* data;
        long cap;
        bool decoded;
    };
    for (const Case c : {Case{&*progressive, 1024L * 1024, false}, Case{&*progressive, 8L * 1024 * 1024, true},
                         // Row by row, a baseline file needs little.
                         Case{&baseline, 1024L * 1024, true}}) {
        SCOPED_TRACE(testing::Message() << (c.data == &baseline ? "baseline" : "progressive") << " under " << c.cap);
        jpeg_codec::DecodeLimits limits;
        limits.maxMemoryBytes = c.cap;
        const auto image = jpeg_codec::decode(*c.data, limits);
        ASSERT_EQ(image.has_value(), c.decoded);
        if (image) {
            EXPECT_EQ(image->width, 1024);
        }
    }
}

TEST(JPEGDecodeLimits, AProgressiveFileWhoseCoefficientsPassTheDefaultCapIsRefusedAtOnce) {
    // 12,000 x 12,000 colour pixels without subsampling is within the pixel
    // cap (144 megapixels), but held as coefficients it takes 864 MB before
    // the first row. The declared size is patched into a small file, padded
    // so its bytes could hold one bit per block; decoded anyway, it would
    // cost seconds and more than 1 GB, filled in grey.
    const auto small = test::progressiveJPEG(gradientImage(16, 16, Space::rgb));
    ASSERT_TRUE(small);
    const int side = 12000;
    ASSERT_LE(std::uint64_t{side} * side, jpeg_codec::maxDecodedPixels);
    ASSERT_GT(std::uint64_t{side} * side * 3 * sizeof(JCOEF), std::uint64_t(jpeg_codec::maxDecoderMemoryBytes));
    const std::string large = declaring(*small, side, side, '\xC2') + std::string(side / 8 * (side / 8) / 8 + 1024, '\0');
    EXPECT_FALSE(jpeg_codec::decode(large));
}

}  // namespace
}  // namespace tolvane
