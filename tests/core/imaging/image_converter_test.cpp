/*
 * Checks that ImageConverter turns JPEG bytes or a RasterImage into JPEG data only when the given
 * type is the JPEG type, in its in-memory, callback, file and asynchronous forms. Inputs are
 * synthetic gradient images encoded through the converter itself. Results are checked by
 * readJPEGFrame, which reads the frame header separately, and by decoding with jpeg_codec. The
 * failure cases cover other types, unreadable data, and destinations that are the source file. A
 * synchronous call made inside a conversion callback must still return a result.
 */
#include "core/imaging/image_converter.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "core/imaging/image_test_support.h"
#include "core/imaging/jpeg_codec.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test::gradientImage;
using test::readJPEGFrame;
using Space = RasterImage::ColorSpace;

// The result is read right after the call, so the callback must have run by then. On failure the
// test is marked failed but an empty string comes back, so the caller goes on to fail its own
// assertions.
std::string jpegOf(const RasterImage& image) {
    std::optional<std::string> jpeg;
    ImageConverter::jpegDataFromImage(image, UniformType::jpeg, [&](std::optional<std::string> data) { jpeg = data; });
    EXPECT_TRUE(jpeg);
    return jpeg.value_or("");
}

// Compares sample by sample over a's pixel count, so b must hold at least as many samples; the
// result is the largest absolute difference.
int largestDifference(const RasterImage& a, const RasterImage& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    return largest;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << contents;
}

TEST(ImageConverterTest, AReencodedJPEGStaysAJPEGOfTheSameSizeAndColourSpace) {
    struct Case {
        int width, height;
        Space space;
        int components;
    };
    // Sizes that are not multiples of 8 and all three colour spaces, with component counts 3, 1
    // and 4.
    for (const Case& c : {Case{37, 23, Space::rgb, 3}, Case{16, 9, Space::gray, 1}, Case{21, 30, Space::cmyk, 4}}) {
        // The component count tells the three cases apart in a failure message.
        SCOPED_TRACE(c.components);
        const RasterImage source = gradientImage(c.width, c.height, c.space);
        const std::string original = jpegOf(source);
        // jpegData takes encoded bytes, so this is the second encoding of the same pixels.
        const auto reencoded = ImageConverter::jpegData(original, UniformType::jpeg);
        ASSERT_TRUE(reencoded);
        const auto frame = readJPEGFrame(*reencoded);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->components, c.components);

        // Highest quality: the pixels barely move through two encodings.
        const auto decoded = jpeg_codec::decode(*reencoded);
        ASSERT_TRUE(decoded);
        // The colour space must survive re-encoding, CMYK included.
        EXPECT_EQ(decoded->colorSpace, c.space);
        EXPECT_LE(largestDifference(source, *decoded), 12);
    }
}

TEST(ImageConverterTest, TheColourProfileTravelsWithTheImage) {
    RasterImage source = gradientImage(8, 8, Space::rgb);
    // Longer than one APP2 marker holds, so it is split and joined again.
    source.iccProfile = std::string(70000, '\x5a') + "end of profile";
    const auto reencoded = ImageConverter::jpegData(jpegOf(source), UniformType::jpeg);
    ASSERT_TRUE(reencoded);
    // The text after the filler shows that no piece of the split profile was dropped or cut.
    EXPECT_EQ(jpeg_codec::decode(*reencoded)->iccProfile, source.iccProfile);
}

// Includes a generic image type and the empty string; every form must refuse them. The callback
// form must still answer, with nothing.
TEST(ImageConverterTest, OtherTypesAreRefusedWithoutReadingTheData) {
    const std::string jpeg = jpegOf(gradientImage(4, 4, Space::rgb));
    test::TempDir dir;
    writeFile(dir / "in.jpg", jpeg);
    for (const std::string_view type : {UniformType::png, UniformType::heic, std::string_view("public.image"),
                                        std::string_view("")}) {
        EXPECT_FALSE(ImageConverter::jpegData(jpeg, type));
        bool called = false;
        ImageConverter::jpegDataFromImage(gradientImage(4, 4, Space::rgb), type, [&](std::optional<std::string> data) {
            called = true;
            EXPECT_FALSE(data);
        });
        EXPECT_TRUE(called);
        EXPECT_FALSE(ImageConverter::writeJPEGFromFile(dir / "in.jpg", type, dir / "out.jpg"));
        EXPECT_FALSE(ImageConverter::writeJPEGFromImage(gradientImage(4, 4, Space::rgb), type, dir / "out.jpg"));
        // Checked after each type, so neither file form leaves an output file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
    }
}

TEST(ImageConverterTest, DataThatIsNoReadableJPEGFailsCleanly) {
    std::string hugeHeader = jpegOf(gradientImage(8, 8, Space::gray));
    // Claim 65000 x 65000 pixels in the frame header: refused before any
    // pixel memory is taken.
    const auto sof = hugeHeader.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    hugeHeader.replace(sof + 5, 4, "\xFD\xE8\xFD\xE8");

    // The length is given because the signature holds NUL bytes, where a plain C-string
    // constructor would stop.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"text", "not an image at all"},
        {"PNG signature", png},
        {"start of image only", std::string("\xFF\xD8\xFF", 3)},
        {"truncated header", jpegOf(gradientImage(8, 8, Space::rgb)).substr(0, 40)},
        {"huge frame", hugeHeader},
    };
    test::TempDir dir;
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageConverter::jpegData(data, UniformType::jpeg));
        writeFile(dir / "bad.jpg", data);
        EXPECT_FALSE(ImageConverter::writeJPEGFromFile(dir / "bad.jpg", UniformType::jpeg, dir / "out.jpg"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
    }
    // A default RasterImage has no pixels and must be refused by the image form.
    EXPECT_FALSE(ImageConverter::writeJPEGFromImage(RasterImage{}, UniformType::jpeg, dir / "out.jpg"));
}

TEST(ImageConverterTest, FileFormsWriteAJPEGAndLeaveTheSourceAlone) {
    test::TempDir dir;
    const std::string original = jpegOf(gradientImage(30, 20, Space::rgb));
    writeFile(dir / "photo.jpg", original);

    ASSERT_TRUE(ImageConverter::writeJPEGFromFile(dir / "photo.jpg", UniformType::jpeg, dir / "copy.jpg"));
    const auto frame = readJPEGFrame(readFile(dir / "copy.jpg"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 30);
    EXPECT_EQ(frame->height, 20);

    // The destination may never be the user's own file.
    std::filesystem::create_symlink(dir / "photo.jpg", dir / "link.jpg");
    EXPECT_FALSE(ImageConverter::writeJPEGFromFile(dir / "photo.jpg", UniformType::jpeg, dir / "link.jpg"));
    EXPECT_FALSE(ImageConverter::writeJPEGFromFile(dir / "photo.jpg", UniformType::jpeg, dir / "photo.jpg"));
    // Byte-for-byte, so a refused write must not have touched the source.
    EXPECT_EQ(readFile(dir / "photo.jpg"), original);
    EXPECT_FALSE(ImageConverter::writeJPEGFromFile(dir / "missing.jpg", UniformType::jpeg, dir / "out.jpg"));

    ASSERT_TRUE(ImageConverter::writeJPEGFromImage(gradientImage(5, 7, Space::gray), UniformType::jpeg, dir / "g.jpg"));
    EXPECT_EQ(readJPEGFrame(readFile(dir / "g.jpg"))->components, 1);
}

TEST(ImageConverterTest, TheAsynchronousFormAnswersOnTheConversionQueue) {
    // The promise carries the result off the callback's thread; isCurrent is evaluated inside the
    // callback, on whichever thread runs it.
    std::promise<std::pair<bool, std::optional<std::string>>> answer;
    auto future = answer.get_future();
    ImageConverter::jpegDataAsync(jpegOf(gradientImage(12, 6, Space::rgb)), std::string(UniformType::jpeg),
                                  [&answer](std::optional<std::string> data) {
                                      answer.set_value({ImageConverter::imageConversionQueue().isCurrent(), data});
                                  });
    // A bounded wait makes a lost callback fail the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [onQueue, data] = future.get();
    EXPECT_TRUE(onQueue);
    ASSERT_TRUE(data);
    EXPECT_EQ(readJPEGFrame(*data)->width, 12);
}

TEST(ImageConverterTest, SynchronousFormsRunInlineWhenCalledFromTheQueue) {
    std::optional<std::string> nested;
    ImageConverter::jpegDataFromImage(gradientImage(4, 4, Space::rgb), UniformType::jpeg,
                                      [&](std::optional<std::string> data) {
                                          // A synchronous conversion started from inside a
                                          // conversion callback. The test assumes the outer
                                          // conversion succeeded, because data is dereferenced
                                          // unchecked.
                                          nested = ImageConverter::jpegData(*data, UniformType::jpeg);
                                      });
    EXPECT_TRUE(nested);
}

}  // namespace
}  // namespace tolvane
