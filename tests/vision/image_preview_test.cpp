// The shared picture decoder over files the tests make: every format it
// reads, the scaled JPEG decode, both RAW roads, HEIF with its Exif block,
// and damaged, truncated, huge and foreign files refused cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <vector>

#include <tiffio.h>

#include "core/imaging/jpeg_codec.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"
#include "vision/exif_properties.h"
#include "vision/fixtures/picture_files.h"
#include "vision/image_decoding.h"
#include "vision/preview/image_preview.h"
#include "vision/test_images.h"

namespace tolvane::vision {
namespace {

using test::Rgb;

// The pixel at the centre as RGB.
Rgb centreOf(const PreviewImage& image) {
    const std::size_t stride = static_cast<std::size_t>(image.info.width) * image.info.channels;
    const std::uint8_t* p = image.pixels.data() + stride * (image.info.height / 2) +
                            static_cast<std::size_t>(image.info.width / 2) * image.info.channels;
    return {p[2], p[1], p[0]};
}

PreviewImage decoded(const std::filesystem::path& file, PreviewRequest request = {}) {
    auto result = decodePreview(file, request);
    if (auto* error = std::get_if<PreviewError>(&result)) {
        ADD_FAILURE() << file.filename() << ": " << error->description;
        return {};
    }
    return std::get<PreviewImage>(std::move(result));
}

void expectColour(Rgb actual, Rgb expected, int tolerance = 12) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
}

constexpr Rgb kRed{220, 30, 40};

TEST(ImagePreview, EveryAcceptedFormatDecodesInBgrOrder) {
    test::TempDir dir;
    test::writeFileBytes(dir / "photo.jpg", test::jpegBytes(96, 64, kRed));
    const cv::Mat bgr(64, 96, CV_8UC3, cv::Scalar(kRed.blue, kRed.green, kRed.red));
    ASSERT_TRUE(cv::imwrite((dir / "photo.png").string(), bgr));
    ASSERT_TRUE(cv::imwrite((dir / "photo.webp").string(), bgr, {cv::IMWRITE_WEBP_QUALITY, 101}));
    ASSERT_TRUE(cv::imwrite((dir / "photo.tif").string(), bgr));
    test::writeGif(dir / "photo.gif", 96, 64, kRed);
    struct Case {
        const char* name;
        PreviewFormat format;
    };
    std::vector<Case> cases{{"photo.jpg", PreviewFormat::jpeg}, {"photo.png", PreviewFormat::png},
                            {"photo.webp", PreviewFormat::webp}, {"photo.tif", PreviewFormat::tiff},
                            {"photo.gif", PreviewFormat::gif}};
    if (test::writeHeic(dir / "photo.heic", 96, 64, kRed)) cases.push_back({"photo.heic", PreviewFormat::heif});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewImage image = decoded(dir / c.name);
        EXPECT_EQ(image.info.format, c.format);
        EXPECT_EQ(image.info.width, 96);
        EXPECT_EQ(image.info.height, 64);
        // The GIF's second frame is black: only the first is shown.
        expectColour(centreOf(image), kRed, c.format == PreviewFormat::heif ? 16 : 10);
    }
    if (!test::canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder: the HEIC case did not run";
}

TEST(ImagePreview, JpegIsDecodedScaledToTheSmallestEighthThatReachesTheRequest) {
    test::TempDir dir;
    test::writeFileBytes(dir / "wide.jpg", test::jpegBytes(1600, 1000, kRed));
    struct Case {
        int longer;
        int shorter;
        int width;
        int height;
    };
    // Eighths of 1600 x 1000: 200 x 125, 400 x 250, 600 x 375, ...
    const Case cases[] = {
        {0, 0, 1600, 1000},   // nothing asked: full size
        {180, 0, 200, 125},   // the longer side reaches 180 at one eighth
        {0, 180, 400, 250},   // the shorter side needs two eighths to fill
        {0, 260, 600, 375},
        {0, 2000, 1600, 1000},  // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.longer << " / " << c.shorter);
        PreviewRequest request;
        request.longerSideAtLeast = c.longer;
        request.shorterSideAtLeast = c.shorter;
        const PreviewImage image = decoded(dir / "wide.jpg", request);
        EXPECT_EQ(image.info.width, c.width);
        EXPECT_EQ(image.info.height, c.height);
        expectColour(centreOf(image), kRed);
    }
}

// Screenshots, panoramas and scans of any real size are averaged down to
// the asked size as they are read: the result is the size asked, each
// half keeps its colour, and the seam between them stays in the middle.
// (The thumbnails of 100-megapixel PNG and TIFF files are the upload
// pane's tests; bench/vision/large_picture_memory.sh measures the memory.)
TEST(ImagePreview, LargePicturesAreReducedToTheAskedSizeAsTheyAreRead) {
    test::TempDir dir;
    constexpr Rgb kBlue{30, 60, 200};
    test::writeTwoColourPng(dir / "screenshot.png", 5120, 2880, kRed, kBlue);
    test::writeTwoColourPng(dir / "panorama.png", 8000, 2000, kRed, kBlue);
    test::writeTwoColourPng(dir / "interlaced.png", 3001, 2001, kRed, kBlue, true);
    test::writeTwoColourPng(dir / "scan.png", 4000, 4000, kRed, kBlue);
    test::writeTwoColourTiff(dir / "scan.tif", 4000, 3000, kRed, kBlue);
    test::writeTwoColourTiff(dir / "tiled.tif", 6000, 4000, kRed, kBlue, true);
    cv::Mat halves(1500, 2400, CV_8UC3, cv::Scalar(kRed.blue, kRed.green, kRed.red));
    halves.colRange(1200, 2400).setTo(cv::Scalar(kBlue.blue, kBlue.green, kBlue.red));
    ASSERT_TRUE(cv::imwrite((dir / "photo.webp").string(), halves, {cv::IMWRITE_WEBP_QUALITY, 101}));
    struct Case {
        const char* name;
        int longer;
        int shorter;
        int width;
        int height;
    };
    const Case cases[] = {
        // A tile of 256: 2880 / 11 rows still reach it.
        {"screenshot.png", 0, 256, 466, 262},
        {"panorama.png", 0, 256, 1143, 286},
        {"interlaced.png", 0, 256, 429, 286},
        {"interlaced.png", 0, 0, 3001, 2001},  // nothing asked: full size
        {"scan.png", 1600, 0, 2000, 2000},  // the analysis's working size
        {"scan.tif", 0, 256, 364, 273},
        {"tiled.tif", 1600, 0, 2000, 1334},
        {"photo.webp", 0, 256, 480, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.longer << " / " << c.shorter);
        PreviewRequest request;
        request.longerSideAtLeast = c.longer;
        request.shorterSideAtLeast = c.shorter;
        const PreviewImage image = decoded(dir / c.name, request);
        ASSERT_EQ(image.info.width, c.width);
        ASSERT_EQ(image.info.height, c.height);
        const auto at = [&](int x, int y) {
            const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.info.width + x) * image.info.channels;
            return Rgb{p[2], p[1], p[0]};
        };
        const int w = image.info.width;
        const int h = image.info.height;
        for (int y : {0, h / 2, h - 1}) {
            expectColour(at(0, y), kRed);
            expectColour(at(w / 2 - 2, y), kRed);
            expectColour(at(w / 2 + 2, y), kBlue);
            expectColour(at(w - 1, y), kBlue);
        }
    }
}

// A phone's 200-megapixel photo (and a panorama's like it): read from the
// file, decoded at an eighth by libjpeg and averaged down the rest of the
// way as its rows come, for a tile and for the analysis alike.
TEST(ImagePreview, ATwoHundredMegapixelJpegIsReducedWhileItIsRead) {
    test::TempDir dir;
    constexpr Rgb kBlue{30, 60, 200};
    test::writeTwoColourJpeg(dir / "phone.jpg", 16320, 12240, kRed, kBlue);
    ASSERT_LT(std::filesystem::file_size(dir / "phone.jpg"), 8u << 20);
    struct Case {
        int longer;
        int shorter;
        int width;
        int height;
    };
    // An eighth is 2040 x 1530: a tile's 128 reduces it by 11 more.
    for (const Case& c : {Case{0, 128, 186, 140}, Case{1600, 0, 2040, 1530}}) {
        SCOPED_TRACE(testing::Message() << c.longer << " / " << c.shorter);
        PreviewRequest request;
        request.longerSideAtLeast = c.longer;
        request.shorterSideAtLeast = c.shorter;
        const PreviewImage image = decoded(dir / "phone.jpg", request);
        ASSERT_EQ(image.info.width, c.width);
        ASSERT_EQ(image.info.height, c.height);
        const auto at = [&](int x, int y) {
            const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.info.width + x) * 3;
            return Rgb{p[2], p[1], p[0]};
        };
        for (int y : {0, c.height / 2, c.height - 1}) {
            expectColour(at(0, y), kRed);
            expectColour(at(c.width / 2 - 3, y), kRed);
            expectColour(at(c.width / 2 + 3, y), kBlue);
            expectColour(at(c.width - 1, y), kBlue);
        }
    }
    // Past the bound it is too large, which is not damaged.
    PreviewRequest bounded;
    bounded.shorterSideAtLeast = 128;
    bounded.limits.maxScaledSourcePixels = 16320ull * 12240 - 1;
    auto refused = decodePreview(dir / "phone.jpg", bounded);
    ASSERT_TRUE(std::holds_alternative<PreviewError>(refused));
    EXPECT_EQ(std::get<PreviewError>(refused).kind, PreviewErrorKind::tooLarge);
    EXPECT_EQ(std::get<PreviewError>(refused).description, "Too large to picture: a JPEG image over 199.8 megapixels.");
}

// A progressive JPEG holds its whole picture's coefficients while it
// decodes: one that needs more than the decoder may take is too large, not
// damaged, and decodes within a bound that holds it.
TEST(ImagePreview, AProgressiveJpegPastTheDecodersMemoryIsTooLargeNotDamaged) {
    test::TempDir dir;
    test::writeTwoColourJpeg(dir / "progressive.jpg", 2000, 2000, kRed, kRed, true);
    const std::string bytes = test::readBytes(dir / "progressive.jpg");
    std::size_t at = 0;
    const jpeg_codec::ByteReader read = [&](std::uint8_t* buffer, std::size_t size) {
        const std::size_t count = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, count);
        at += count;
        return count;
    };
    std::vector<std::uint8_t> row;
    jpeg_codec::RowSink sink;
    sink.start = [&](const jpeg_codec::DecodedSize& size) {
        row.resize(static_cast<std::size_t>(size.width) * 3);
        return true;
    };
    sink.row = [&](int) { return row.data(); };
    sink.rowDone = [](int) {};
    jpeg_codec::DecodeLimits limits;
    limits.wantedLongerSide = 250;
    limits.maxMemoryBytes = 1 << 20;  // its coefficients take 12 MB
    auto refused = jpeg_codec::decodeBgrRows(read, bytes.size(), limits, sink);
    ASSERT_TRUE(std::holds_alternative<jpeg_codec::DecodeFailure>(refused));
    EXPECT_EQ(std::get<jpeg_codec::DecodeFailure>(refused), jpeg_codec::DecodeFailure::overMemoryLimit);
    at = 0;
    limits.maxMemoryBytes = 64 << 20;
    auto whole = jpeg_codec::decodeBgrRows(read, bytes.size(), limits, sink);
    ASSERT_TRUE(std::holds_alternative<jpeg_codec::DecodedSize>(whole));
    EXPECT_EQ(std::get<jpeg_codec::DecodedSize>(whole).width, 250);
    expectColour({row[2], row[1], row[0]}, kRed);
}

// A scanner's picture stored in one Deflate strip of 20 megapixels is read
// a line at a time, not refused for the strip's size.
TEST(ImagePreview, ATiffInOneLargeCompressedStripIsReadLineByLine) {
    test::TempDir dir;
    constexpr Rgb kBlue{30, 60, 200};
    test::writeTwoColourTiffInOneStrip(dir / "scan.tif", 5000, 4000, kRed, kBlue);
    PreviewRequest request;
    request.shorterSideAtLeast = 256;
    const PreviewImage image = decoded(dir / "scan.tif", request);
    ASSERT_EQ(image.info.width, 334);  // reduced by 15
    ASSERT_EQ(image.info.height, 267);
    ASSERT_EQ(image.info.channels, 4);
    const auto at = [&](int x, int y) {
        const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.info.width + x) * 4;
        EXPECT_EQ(p[3], 255);
        return Rgb{p[2], p[1], p[0]};
    };
    for (int y : {0, 133, 266}) {
        expectColour(at(0, y), kRed, 0);
        expectColour(at(165, y), kRed, 0);
        expectColour(at(168, y), kBlue, 0);
        expectColour(at(333, y), kBlue, 0);
    }
}

// The layouts a line is turned into colour from, each a one-strip Deflate
// picture past the strip reader's size: grey of 8 and 16 bits, bilevel
// with white as zero, a palette, and RGB with unassociated alpha.
TEST(ImagePreview, EveryLayoutReadLineByLineKeepsItsColour) {
    test::TempDir dir;
    constexpr std::uint32_t width = 4400;
    constexpr std::uint32_t height = 4000;  // 17.6 megapixels in one strip
    struct Case {
        const char* name;
        std::uint16_t photometric;
        std::uint16_t bits;
        std::uint16_t samples;
        bool alpha;
        std::vector<std::uint8_t> pixel;  // one pixel's bytes, as stored
        Rgb colour;
        std::uint8_t alphaValue;
    };
    const std::uint16_t grey16 = 0xC000;
    std::vector<std::uint8_t> grey16Bytes(2);
    std::memcpy(grey16Bytes.data(), &grey16, 2);
    const Case cases[] = {
        {"grey8.tif", PHOTOMETRIC_MINISBLACK, 8, 1, false, {100}, {100, 100, 100}, 255},
        {"grey16.tif", PHOTOMETRIC_MINISBLACK, 16, 1, false, grey16Bytes, {0xC0, 0xC0, 0xC0}, 255},
        {"bilevel.tif", PHOTOMETRIC_MINISWHITE, 1, 1, false, {0xFF}, {0, 0, 0}, 255},
        {"palette.tif", PHOTOMETRIC_PALETTE, 8, 1, false, {7}, {10, 200, 30}, 255},
        {"rgba.tif", PHOTOMETRIC_RGB, 8, 4, true, {220, 30, 40, 128}, {220, 30, 40}, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIFF* tiff = TIFFOpen((dir / c.name).c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<std::uint16_t> red(256, 0), green(256, 0), blue(256, 0);
            red[7] = 10 << 8;
            green[7] = 200 << 8;
            blue[7] = 30 << 8;
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (c.alpha) {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        const std::size_t lineBytes = (static_cast<std::size_t>(width) * c.samples * c.bits + 7) / 8;
        std::vector<std::uint8_t> line(lineBytes);
        for (std::size_t at = 0; at < lineBytes; at += c.pixel.size()) {
            std::memcpy(line.data() + at, c.pixel.data(), std::min(c.pixel.size(), lineBytes - at));
        }
        bool written = true;
        for (std::uint32_t y = 0; written && y < height; ++y) written = TIFFWriteScanline(tiff, line.data(), y, 0) == 1;
        TIFFClose(tiff);
        ASSERT_TRUE(written);
        PreviewRequest request;
        request.shorterSideAtLeast = 200;
        const PreviewImage image = decoded(dir / c.name, request);
        ASSERT_EQ(image.info.width, 220);  // reduced by 20
        ASSERT_EQ(image.info.height, 200);
        expectColour(centreOf(image), c.colour, 1);
        const std::size_t centre = (static_cast<std::size_t>(100) * 220 + 110) * 4;
        EXPECT_EQ(image.pixels[centre + 3], c.alphaValue);
    }
}

TEST(ImagePreview, AJpegsExifOrientationIsReported) {
    test::TempDir dir;
    test::writeImage(dir / "turned.jpg", cv::Mat(40, 60, CV_8UC3, cv::Scalar(1, 2, 3)),
                     [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = std::uint16_t(6); });
    test::writeFileBytes(dir / "plain.jpg", test::jpegBytes(60, 40, kRed));
    EXPECT_EQ(decoded(dir / "turned.jpg").info.orientation, 6u);
    EXPECT_EQ(decoded(dir / "plain.jpg").info.orientation, 1u);
}

TEST(ImagePreview, ADngGivesItsEmbeddedPreviewOrItsOwnMosaicAtHalfSize) {
    test::TempDir dir;
    constexpr Rgb kBluePreview{20, 40, 210};
    test::DngPicture picture;
    picture.rawWidth = 320;
    picture.rawHeight = 240;
    picture.rawColour = {230, 20, 20};
    picture.previewJpeg = test::jpegBytes(160, 120, kBluePreview);
    picture.orientation = 6;
    test::writeDng(dir / "camera.dng", picture);

    // A preview that reaches half the asked size is enough (decoded whole,
    // as no smaller eighth of it reaches 120).
    PreviewRequest small;
    small.shorterSideAtLeast = 120;
    const PreviewImage preview = decoded(dir / "camera.dng", small);
    EXPECT_EQ(preview.info.format, PreviewFormat::raw);
    EXPECT_EQ(preview.info.width, 160);
    EXPECT_EQ(preview.info.height, 120);
    EXPECT_EQ(preview.info.orientation, 6u);
    expectColour(centreOf(preview), kBluePreview);

    // Larger than twice the preview: LibRaw decodes the mosaic itself, one
    // pixel per 2 x 2 block of sites.
    PreviewRequest large;
    large.shorterSideAtLeast = 250;
    const PreviewImage mosaic = decoded(dir / "camera.dng", large);
    EXPECT_EQ(mosaic.info.format, PreviewFormat::raw);
    EXPECT_EQ(mosaic.info.width, 160);
    EXPECT_EQ(mosaic.info.height, 120);
    EXPECT_EQ(mosaic.info.orientation, 6u);
    const Rgb centre = centreOf(mosaic);
    EXPECT_GT(centre.red, 2 * std::max(centre.green, centre.blue)) << int(centre.red) << " " << int(centre.green)
                                                                     << " " << int(centre.blue);

    // Without a preview the mosaic is the only road.
    picture.previewJpeg.clear();
    test::writeDng(dir / "bare.dng", picture);
    EXPECT_EQ(decoded(dir / "bare.dng", small).info.width, 160);
}

TEST(ImagePreview, AHeicGivesItsPixelsAndItsExifBlockToTheAnalysis) {
    if (!test::canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder to make the file with";
    test::TempDir dir;
    ASSERT_TRUE(test::writeHeic(dir / "phone.heic", 640, 480, kRed, test::exifWithGps(48.8584, -2.2945, 6)));
    const auto properties = readImageProperties(dir / "phone.heic");
    ASSERT_TRUE(properties);
    ASSERT_TRUE(properties->gpsLatitude);
    EXPECT_NEAR(*properties->gpsLatitude, 48.8584, 1e-3);
    EXPECT_EQ(properties->gpsLongitudeRef, "W");
    EXPECT_EQ(properties->orientation, 6u);
    // The Exif orientation only repeats HEIF's own transforms: not applied twice.
    auto analysed = decodeForAnalysis(dir / "phone.heic", properties->orientation);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(analysed)) << std::get<PerformError>(analysed).description;
    EXPECT_EQ(std::get<cv::Mat>(analysed).cols, 640);
    EXPECT_EQ(std::get<cv::Mat>(analysed).rows, 480);
}

// libheif decodes a HEIF whole; what leaves the decoder is the asked size,
// each pixel the average of the box of the whole picture it covers, so no
// full-size copy of a phone's photo is handed on (to the analysis, across
// from a picture worker).
TEST(ImagePreview, AHeicIsHandedAtTheAskedSizeAveragedFromTheWholePicture) {
    if (!test::canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder to make the file with";
    test::TempDir dir;
    constexpr int width = 640, height = 480;
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = 128;
        }
    }
    ASSERT_TRUE(test::writeHeicPixels(dir / "gradient.heic", width, height, rgb.data(), std::size_t(width) * 3));
    const PreviewImage whole = decoded(dir / "gradient.heic");
    ASSERT_EQ(whole.info.width, width);
    PreviewRequest request;
    request.longerSideAtLeast = 200;
    const PreviewImage reduced = decoded(dir / "gradient.heic", request);
    EXPECT_GE(reduced.info.width, 200);
    ASSERT_LT(reduced.info.width, 400) << "the whole picture was handed on";
    const int factor = width / reduced.info.width;
    ASSERT_GE(factor, 2);
    EXPECT_EQ(reduced.info.height, height / factor);  // the picture's proportions kept
    const auto at = [](const PreviewImage& image, int x, int y, int channel) {
        return image.pixels[(std::size_t(y) * image.info.width + x) * image.info.channels + channel];
    };
    for (const auto& [x, y] : {std::pair{0, 0}, {reduced.info.width / 2, reduced.info.height / 3}, {50, 100}}) {
        for (int channel = 0; channel < 3; ++channel) {
            int sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) sum += at(whole, x * factor + dx, y * factor + dy, channel);
            }
            EXPECT_NEAR(at(reduced, x, y, channel), sum / (factor * factor), 1) << x << "," << y << " channel " << channel;
        }
    }
}

// A phone's 8-bit HEIC is converted from its own Y'CbCr planes a row at a
// time (no full-size RGB copy beside them at the decoder's peak): its
// pixels are libheif's own conversion's, whatever matrix, range and chroma
// subsampling the file names.
TEST(ImagePreview, AHeicReadFromItsPlanesHasTheColoursLibheifGivesIt) {
    if (!test::canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder to make the file with";
    test::TempDir dir;
    constexpr int width = 321, height = 243;  // odd sides: the last chroma sample covers one pixel
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 230 : 20);
        }
    }
    const test::HeicColours cases[] = {
        {},                          // the encoder's own profile
        {1, false, "420"},           // BT.709, limited range
        {6, true, "420"},            // BT.601, full range
        {9, false, "420"},           // BT.2020, limited range
        {2, true, "420"},            // unspecified: read as BT.601
        {6, true, "422"},            // subsampled by libheif
        {1, false, "444"},
    };
    for (const auto& colours : cases) {
        SCOPED_TRACE("matrix " + std::to_string(colours.matrix) + (colours.fullRange ? " full " : " limited ") +
                     colours.chroma);
        const auto file = dir / "colours.heic";
        ASSERT_TRUE(test::writeHeicPixels(file, width, height, rgb.data(), std::size_t(width) * 3, {}, colours));
        int libheifWidth = 0, libheifHeight = 0;
        const auto expected = test::libheifRgb(file, libheifWidth, libheifHeight);
        const PreviewImage ours = decoded(file);
        ASSERT_EQ(ours.info.width, libheifWidth);
        ASSERT_EQ(ours.info.height, libheifHeight);
        ASSERT_EQ(ours.info.channels, 3);
        int worst = 0;
        double total = 0;
        for (std::size_t pixel = 0; pixel < std::size_t(width) * height; ++pixel) {
            for (int channel = 0; channel < 3; ++channel) {
                // Ours is BGR, libheif's RGB.
                const int difference = std::abs(int(ours.pixels[pixel * 3 + channel]) - int(expected[pixel * 3 + 2 - channel]));
                worst = std::max(worst, difference);
                total += difference;
            }
        }
        const double mean = total / (double(width) * height * 3);
        if (colours.chroma == "420") {
            // Rounding apart, the same.
            EXPECT_LE(worst, 2);
            EXPECT_LE(mean, 0.05);
        } else {
            // Read subsampled: only the colours' sharp edges differ.
            EXPECT_LE(mean, 1.0);
        }
    }
}

TEST(ImagePreview, AGifIsAnalysedFromItsFirstFrame) {
    test::TempDir dir;
    test::writeGif(dir / "moving.gif", 200, 100, kRed);
    auto analysed = decodeForAnalysis(dir / "moving.gif", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(analysed)) << std::get<PerformError>(analysed).description;
    const cv::Mat& image = std::get<cv::Mat>(analysed);
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.cols, 200);
    const cv::Vec3b centre = image.at<cv::Vec3b>(50, 100);
    EXPECT_NEAR(centre[2], kRed.red, 2);
    EXPECT_NEAR(centre[0], kRed.blue, 2);
}

// Rows as RGB: the first and the last of a picture.
std::vector<Rgb> rowOf(const PreviewImage& image, int y) {
    std::vector<Rgb> row;
    const std::size_t stride = static_cast<std::size_t>(image.info.width) * image.info.channels;
    const std::uint8_t* p = image.pixels.data() + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < image.info.width; ++x, p += image.info.channels) row.push_back({p[2], p[1], p[0]});
    return row;
}

// A photo cut short (a copy broken off) is drawn as far as its data holds,
// the rest grey, as image viewers show it: its first rows are the whole
// photo's, its last are grey.
TEST(ImagePreview, APictureCutShortIsDrawnAsFarAsItHoldsTheRestGrey) {
    test::TempDir dir;
    const Rgb green{20, 200, 40};
    const std::string jpeg = test::jpegBytes(320, 240, kRed, 90, green, 16);
    // A photo's PNG holds its data in many chunks (libpng writes 8 KiB
    // each): noise, which does not compress.
    cv::Mat noise(200, 300, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    ASSERT_TRUE(cv::imwrite((dir / "whole.png").string(), noise));
    const std::string png = test::readBytes(dir / "whole.png");
    ASSERT_GT(png.size(), 100000u);
    test::writeFileBytes(dir / "whole.jpg", jpeg);
    test::writeFileBytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 5));
    test::writeFileBytes(dir / "cut.png", png.substr(0, png.size() / 2));
    test::writeFileBytes(dir / "without its end.png", png.substr(0, png.size() - 12));
    const struct {
        const char* whole;
        const char* cut;
        bool greyEnd;
    } cases[] = {{"whole.jpg", "cut.jpg", true}, {"whole.png", "cut.png", true}, {"whole.png", "without its end.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        const PreviewImage whole = decoded(dir / c.whole);
        const PreviewImage cut = decoded(dir / c.cut);
        ASSERT_EQ(cut.info.width, whole.info.width);
        ASSERT_EQ(cut.info.height, whole.info.height);
        const auto first = rowOf(cut, 0), wholeFirst = rowOf(whole, 0);
        for (std::size_t x = 0; x < first.size(); ++x) expectColour(first[x], wholeFirst[x], 2);
        const auto last = rowOf(cut, cut.info.height - 1);
        for (std::size_t x = 0; x < last.size(); x += 37) {
            expectColour(last[x], c.greyEnd ? Rgb{128, 128, 128} : rowOf(whole, whole.info.height - 1)[x], 3);
        }
    }
}

// An interlaced PNG cut short is drawn from the passes it holds, coarse
// but whole, as image viewers draw it: at full size and reduced, its first
// and last rows hold the picture's colours, not grey.
TEST(ImagePreview, AnInterlacedPictureCutShortIsDrawnFromThePassesItHolds) {
    test::TempDir dir;
    const Rgb left{200, 30, 30}, right{30, 60, 200};
    test::writeTwoColourPng(dir / "whole.png", 2000, 1500, left, right, true);
    const std::string png = test::readBytes(dir / "whole.png");
    test::writeFileBytes(dir / "cut.png", png.substr(0, png.size() / 2));
    PreviewRequest reduced;
    reduced.shorterSideAtLeast = 100;
    for (const PreviewRequest& request : {PreviewRequest{}, reduced}) {
        SCOPED_TRACE(request.shorterSideAtLeast);
        const PreviewImage whole = decoded(dir / "whole.png", request);
        const PreviewImage cut = decoded(dir / "cut.png", request);
        ASSERT_EQ(cut.info.width, whole.info.width);
        ASSERT_EQ(cut.info.height, whole.info.height);
        for (const int y : {0, cut.info.height - 1}) {
            const auto row = rowOf(cut, y);
            expectColour(row.front(), left, 3);
            expectColour(row.back(), right, 3);
        }
    }
}

// A thread reads each file into the buffer its last file used: a file cut
// short after a whole copy of itself must not borrow the copy's tail, and
// the whole one still decodes as before.
TEST(ImagePreview, AFileReadAfterALargerOneSeesOnlyItsOwnBytes) {
    test::TempDir dir;
    const std::string jpeg = test::jpegBytes(320, 240, kRed, 90, {20, 200, 40}, 16);
    test::writeFileBytes(dir / "whole.jpg", jpeg);
    test::writeFileBytes(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4));
    const PreviewImage first = decoded(dir / "whole.jpg");
    ASSERT_EQ(first.info.width, 320);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Drawn as far as it holds: its last row is grey, not the whole one's.
        const PreviewImage cut = decoded(dir / "cut.jpg");
        ASSERT_EQ(cut.info.height, first.info.height);
        expectColour(rowOf(cut, cut.info.height - 1)[0], {128, 128, 128}, 3);
        EXPECT_EQ(decoded(dir / "whole.jpg").pixels, first.pixels);
    }
}

TEST(ImagePreview, DamagedForeignAndHugeFilesAreRefusedCleanly) {
    test::TempDir dir;
    const std::string jpeg = test::jpegBytes(200, 150, kRed);
    test::writeFileBytes(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    test::writeGif(dir / "good.gif", 64, 64, kRed);
    const std::string gif = test::readBytes(dir / "good.gif");
    test::writeFileBytes(dir / "truncated.gif", gif.substr(0, 30));
    // A GIF whose screen declares 60,000 x 60,000.
    std::string hugeGif = gif;
    hugeGif[6] = hugeGif[8] = static_cast<char>(60000 & 0xFF);
    hugeGif[7] = hugeGif[9] = static_cast<char>(60000 >> 8);
    test::writeFileBytes(dir / "huge.gif", hugeGif);
    ASSERT_TRUE(cv::imwrite((dir / "good.png").string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(9, 9, 9))));
    const std::string png = test::readBytes(dir / "good.png");
    test::writeFileBytes(dir / "truncated.png", png.substr(0, png.size() - 20));
    test::writeFileBytes(dir / "notes.jpg", "Shopping: bread, milk.\n");
    test::writeFileBytes(dir / "notes.heic", "Shopping: bread, milk.\n");
    test::writeFileBytes(dir / "empty.png", "");
    test::writeFileBytes(dir / "fake.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + "garbage");
    // A movie: its type box, the media data, a movie box of a header and a track whose sample lies in it.
    test::writeFileBytes(dir / "clip.mp4", test::mediaBytes("clip.mp4", "data"));
    // A type box that names no movie or picture: what the content check refuses as no picture or video.
    test::writeFileBytes(dir / "type box only.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24) + "mdat");
    std::string noise(100000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::writeFileBytes(dir / "noise.cr2", noise);
    test::DngPicture picture;
    picture.previewJpeg = test::jpegBytes(32, 24, kRed);
    test::writeDng(dir / "whole.dng", picture);
    const std::string dng = test::readBytes(dir / "whole.dng");
    test::writeFileBytes(dir / "truncated.dng", dng.substr(0, dng.size() / 3));
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);

    struct Case {
        const char* name;
        PreviewErrorKind kind;
    };
    std::vector<Case> cases{
        {"truncated.gif", PreviewErrorKind::damaged},
        {"huge.gif", PreviewErrorKind::tooLarge},
        // Cut in its only data chunk, whose checksum and rows libpng reads
        // before it gives the first row: nothing of it can be shown.
        {"truncated.png", PreviewErrorKind::damaged},
        {"notes.jpg", PreviewErrorKind::notAnImage},  {"notes.heic", PreviewErrorKind::notAnImage},
        {"empty.png", PreviewErrorKind::notAnImage},  {"fake.heic", PreviewErrorKind::notAnImage},
        {"clip.mp4", PreviewErrorKind::video},        {"noise.cr2", PreviewErrorKind::notAnImage},
        {"type box only.mp4", PreviewErrorKind::notAnImage},
        {"fifo.jpg", PreviewErrorKind::unreadable},   {"missing.jpg", PreviewErrorKind::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decodePreview(dir / c.name, {});
        ASSERT_TRUE(std::holds_alternative<PreviewError>(result));
        EXPECT_EQ(static_cast<int>(std::get<PreviewError>(result).kind), static_cast<int>(c.kind));
        EXPECT_FALSE(std::get<PreviewError>(result).description.empty());
    }
    // A JPEG cut short is drawn as far as it holds (the test above).
    EXPECT_TRUE(std::holds_alternative<PreviewImage>(decodePreview(dir / "truncated.jpg", {})));
    // A DNG cut short in its mosaic still holds its whole preview, which is
    // all a small picture needs; its mosaic is refused.
    PreviewRequest fromPreview;
    fromPreview.shorterSideAtLeast = 24;
    EXPECT_EQ(decoded(dir / "truncated.dng", fromPreview).info.width, 32);
    PreviewRequest fromMosaic;
    fromMosaic.shorterSideAtLeast = 200;
    EXPECT_TRUE(std::holds_alternative<PreviewError>(decodePreview(dir / "truncated.dng", fromMosaic)));
    // A file read whole (not streamed) larger than the cap is not read.
    PreviewRequest capped;
    capped.limits.maxFileBytes = 100;
    auto refused = decodePreview(dir / "whole.dng", capped);
    ASSERT_TRUE(std::holds_alternative<PreviewError>(refused));
    EXPECT_EQ(static_cast<int>(std::get<PreviewError>(refused).kind), static_cast<int>(PreviewErrorKind::tooLarge));
}

}  // namespace
}  // namespace tolvane::vision
