// Every kind of picture people keep gets a picture and an analysis: files
// made at run time by the tools that write them (ffmpeg, cjpeg, cwebp,
// img2webp, heif-enc, tiffcp), each decoded by the shared decoder, its tags
// read as the analysis reads them before it decodes, and decoded as the
// analysis decodes. A moving picture (GIF, WebP) is pictured by its first
// frame: red, the frames after it blue.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <variant>

#include "support/temp_dir.h"
#include "vision/exif_properties.h"
#include "vision/image_decoding.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {
namespace {

bool toolInstalled(const std::string& tool) { return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0; }

struct ToolMadeKind {
    const char* name;      // the file made
    const char* tool;      // the program that must be installed
    const char* command;   // {dir} is the folder with red.png, blue.png, red.ppm and red.tif
};

void PrintTo(const ToolMadeKind& kind, std::ostream* out) { *out << kind.name; }

std::string withFolder(std::string command, const std::filesystem::path& dir) {
    for (std::size_t at; (at = command.find("{dir}")) != std::string::npos;) command.replace(at, 5, dir.string());
    return command;
}

void runTool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class PictureKindsMadeByToolsTest : public ::testing::TestWithParam<ToolMadeKind> {
protected:
    // The pictures every kind is made from, once for the suite.
    static void SetUpTestSuite() {
        sources = new test::TempDir;
        if (!toolInstalled("ffmpeg")) return;
        const auto at = [](const char* name) { return "'" + (*sources / name).string() + "'"; };
        const std::string ffmpeg = "ffmpeg -v error -nostdin -y -f lavfi -i color=c=";
        madeSources = std::system((ffmpeg + "red:s=96x64 -frames:v 1 " + at("red.png") + " -frames:v 1 " + at("red.ppm") +
                                   " -frames:v 1 -pix_fmt rgb24 -compression_algo deflate " + at("red.tif")).c_str()) == 0 &&
                      std::system((ffmpeg + "blue:s=96x64 -frames:v 1 " + at("blue.png")).c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete sources;
        sources = nullptr;
    }
    void SetUp() override {
        for (const char* tool : {"ffmpeg", GetParam().tool}) {
            ASSERT_TRUE(toolInstalled(tool)) << tool << " makes the pictures: scripts/install-deps.sh installs it with the test packages";
        }
        ASSERT_TRUE(madeSources);
    }
    static inline test::TempDir* sources = nullptr;
    static inline bool madeSources = false;
};

// Red as the picture's centre shows it, within what lossy coding changes.
void expectRedCentre(int red, int green, int blue) {
    EXPECT_GT(red, 200);
    EXPECT_LT(green, 60);
    EXPECT_LT(blue, 60);
}

TEST_P(PictureKindsMadeByToolsTest, IsPicturedAndAnalysed) {
    const ToolMadeKind& kind = GetParam();
    const auto file = *sources / kind.name;
    runTool(withFolder(kind.command, sources->path()));
    if (HasFatalFailure()) return;

    PreviewRequest request;
    request.shorterSideAtLeast = 32;
    const auto decoded = decodePreview(file, request);
    ASSERT_TRUE(std::holds_alternative<PreviewImage>(decoded)) << std::get<PreviewError>(decoded).description;
    const auto& image = std::get<PreviewImage>(decoded);
    EXPECT_GE(std::min(image.info.width, image.info.height), 32);
    const std::size_t centre =
        (static_cast<std::size_t>(image.info.height / 2) * image.info.width + image.info.width / 2) * image.info.channels;
    expectRedCentre(image.pixels[centre + 2], image.pixels[centre + 1], image.pixels[centre]);

    // The analysis reads the tags first (none is no failure), then the pixels.
    EXPECT_TRUE(readImageProperties(file).has_value()) << "the analysis would stop before decoding";
    const auto analysed = decodeForAnalysis(file, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(analysed)) << std::get<PerformError>(analysed).description;
    const cv::Mat& pixels = std::get<cv::Mat>(analysed);
    ASSERT_EQ(pixels.type(), CV_8UC3);
    const cv::Vec3b middle = pixels.at<cv::Vec3b>(pixels.rows / 2, pixels.cols / 2);
    expectRedCentre(middle[2], middle[1], middle[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PictureKindsMadeByToolsTest,
    ::testing::Values(
        ToolMadeKind{"still.gif", "ffmpeg", "ffmpeg -v error -nostdin -y -i '{dir}/red.png' '{dir}/still.gif'"},
        ToolMadeKind{"moving.gif", "ffmpeg",
             "ffmpeg -v error -nostdin -y -f lavfi -i "
             "\"color=c=red:s=96x64:r=10:d=1,drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='gte(t,0.3)'\" "
             "'{dir}/moving.gif'"},
        ToolMadeKind{"still.webp", "cwebp", "cwebp -quiet '{dir}/red.png' -o '{dir}/still.webp'"},
        ToolMadeKind{"lossless.webp", "cwebp", "cwebp -quiet -lossless '{dir}/red.png' -o '{dir}/lossless.webp'"},
        ToolMadeKind{"moving.webp", "img2webp", "img2webp -lossy '{dir}/red.png' '{dir}/blue.png' -o '{dir}/moving.webp' > /dev/null 2>&1"},
        ToolMadeKind{"moving-lossless.webp", "img2webp",
             "img2webp -lossless '{dir}/red.png' '{dir}/blue.png' -o '{dir}/moving-lossless.webp' > /dev/null 2>&1"},
        ToolMadeKind{"big.tif", "tiffcp", "tiffcp -8 '{dir}/red.tif' '{dir}/big.tif' 2> /dev/null"},
        ToolMadeKind{"big-tiled.tif", "tiffcp", "tiffcp -8 -t -w 16 -l 16 '{dir}/red.tif' '{dir}/big-tiled.tif' 2> /dev/null"},
        ToolMadeKind{"picture.avif", "heif-enc", "heif-enc -A -q 90 '{dir}/red.png' -o '{dir}/picture.avif' > /dev/null"},
        ToolMadeKind{"picture.heic", "heif-enc", "heif-enc -q 90 '{dir}/red.png' -o '{dir}/picture.heic' > /dev/null"},
        ToolMadeKind{"baseline.jpg", "cjpeg", "cjpeg -outfile '{dir}/baseline.jpg' '{dir}/red.ppm'"},
        ToolMadeKind{"progressive.jpg", "cjpeg", "cjpeg -progressive -outfile '{dir}/progressive.jpg' '{dir}/red.ppm'"},
        ToolMadeKind{"arithmetic.jpg", "cjpeg", "cjpeg -arithmetic -outfile '{dir}/arithmetic.jpg' '{dir}/red.ppm'"}),
    [](const ::testing::TestParamInfo<ToolMadeKind>& info) {
        std::string name;
        for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace tolvane::vision
