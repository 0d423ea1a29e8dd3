// The content check over the pictures the project's own writers make (the
// JPEG encoder, giflib, libpng, libtiff, libheif and the DNG written by
// hand): each passes under its own name, and a JPEG with fill bytes before
// its markers, which the JPEG standard allows, passes and decodes.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <variant>

#include "core/files/content_signature.h"
#include "support/temp_dir.h"
#include "vision/fixtures/picture_files.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {
namespace {

using test::Rgb;
constexpr Rgb kBlue{30, 60, 210};

std::string refusal(const std::filesystem::path& file) {
    try {
        requireContentOfItsKind(file);
        return {};
    } catch (const std::system_error& error) {
        return error.what();
    }
}

TEST(ContentCheckPictureFiles, EveryPictureTheWritersMakePassesUnderItsName) {
    test::TempDir dir;
    test::writeFileBytes(dir / "photo.jpg", test::jpegBytes(96, 64, kBlue));
    test::writeGif(dir / "photo.gif", 96, 64, kBlue);
    test::writeTwoColourPng(dir / "photo.png", 300, 200, kBlue, {});
    test::writeTwoColourPng(dir / "interlaced.png", 300, 200, kBlue, {}, true);
    test::writeTwoColourTiff(dir / "photo.tif", 300, 200, kBlue, {});
    test::writeTwoColourTiff(dir / "tiled.tiff", 600, 600, kBlue, {}, true);
    test::DngPicture dng;
    dng.previewJpeg = test::jpegBytes(64, 48, kBlue);
    test::writeDng(dir / "camera.dng", dng);
    test::writeDng(dir / "no preview.dng", test::DngPicture{});
    std::vector<std::string> names{"photo.jpg", "photo.gif",  "photo.png",  "interlaced.png",
                                   "photo.tif", "tiled.tiff", "camera.dng", "no preview.dng"};
    if (test::writeHeic(dir / "photo.heic", 96, 64, kBlue, test::exifWithGps(48.2, 16.4))) names.emplace_back("photo.heic");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal(dir / name), "");
    }
    if (!test::canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder: the HEIC case did not run";
}

TEST(ContentCheckPictureFiles, AJpegWithFillBytesBeforeItsMarkersPassesAndDecodes) {
    test::TempDir dir;
    std::string jpeg = test::jpegBytes(96, 64, kBlue);
    ASSERT_EQ(jpeg.substr(0, 4), "\xFF\xD8\xFF\xE0");
    // Fill bytes before the second segment's marker, then right after the start of image.
    const std::size_t second = 4 + (static_cast<std::uint8_t>(jpeg[4]) << 8 | static_cast<std::uint8_t>(jpeg[5]));
    ASSERT_EQ(static_cast<std::uint8_t>(jpeg[second]), 0xFF);
    jpeg.insert(second, "\xFF\xFF\xFF");
    jpeg.insert(2, "\xFF\xFF");
    test::writeFileBytes(dir / "filled.jpg", jpeg);
    EXPECT_EQ(refusal(dir / "filled.jpg"), "");
    const auto decoded = decodePreview(dir / "filled.jpg", PreviewRequest{});
    const auto* image = std::get_if<PreviewImage>(&decoded);
    ASSERT_NE(image, nullptr) << std::get<PreviewError>(decoded).description;
    EXPECT_EQ(image->info.width, 96);
    EXPECT_EQ(image->info.height, 64);
}

}  // namespace
}  // namespace tolvane::vision
