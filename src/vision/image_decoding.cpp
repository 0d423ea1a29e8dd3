#include "vision/image_decoding.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <libraw/libraw.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imaging/jpeg_codec.h"
#include "vision/exif_properties.h"
#include "vision/orientation.h"

namespace tolvane::vision {
namespace {

using Decoded = std::variant<PerformError, cv::Mat>;

PerformError noImage(std::string description) { return {PerformFailure::noImage, std::move(description)}; }

// Camera RAW containers by their usual extensions; DNG and several of these
// are TIFF inside, so the content alone does not tell them from a TIFF.
bool hasRawExtension(const std::filesystem::path& file) {
    static constexpr std::array<std::string_view, 22> extensions{
        ".3fr", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".iiq", ".k25", ".kdc",
        ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".srw", ".x3f"};
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::optional<std::string> readWhole(const std::filesystem::path& file, std::uintmax_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size < 0 || static_cast<std::uintmax_t>(size) > limit) return std::nullopt;
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

bool startsLikeJpeg(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[3] = {0, 0, 0};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return in.gcount() == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

cv::Mat bgrFrom(const RasterImage& image) {
    cv::Mat bgr;
    switch (image.colorSpace) {
        case RasterImage::ColorSpace::gray: {
            const cv::Mat gray(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.pixels.data()));
            cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
            break;
        }
        case RasterImage::ColorSpace::rgb: {
            const cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels.data()));
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            break;
        }
        case RasterImage::ColorSpace::cmyk: {
            // JPEG CMYK is stored inverted (Adobe): each sample is 255 minus
            // the ink, so a channel is its sample times black's, scaled.
            bgr.create(image.height, image.width, CV_8UC3);
            const std::uint8_t* source = image.pixels.data();
            for (int y = 0; y < image.height; ++y) {
                auto* row = bgr.ptr<cv::Vec3b>(y);
                for (int x = 0; x < image.width; ++x, source += 4) {
                    const int black = source[3];
                    row[x] = cv::Vec3b(static_cast<std::uint8_t>(source[2] * black / 255),
                                       static_cast<std::uint8_t>(source[1] * black / 255),
                                       static_cast<std::uint8_t>(source[0] * black / 255));
                }
            }
            break;
        }
    }
    return bgr;
}

Decoded decodeJpegBytes(std::string_view bytes, const DecodeLimits& limits) {
    jpeg_codec::DecodeLimits jpegLimits;
    jpegLimits.maxPixels = limits.maxScaledSourcePixels;
    jpegLimits.wantedLongerSide = limits.wantedLongerSide;
    auto image = jpeg_codec::decode(bytes, jpegLimits);
    if (!image || !image->isValid()) return noImage("The JPEG image is damaged, truncated or too large to decode.");
    return bgrFrom(*image);
}

Decoded decodeJpegFile(const std::filesystem::path& file, const DecodeLimits& limits) {
    const auto bytes = readWhole(file, limits.maxFileBytes);
    if (!bytes) return noImage("The JPEG file cannot be read or is too large.");
    return decodeJpegBytes(*bytes, limits);
}

struct RawProcessor {
    // LibRaw's processor holds several megabytes of state: on the heap.
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
    ~RawProcessor() { raw->recycle(); }
};

Decoded decodeRaw(const std::filesystem::path& file, const DecodeLimits& limits) {
    RawProcessor processor;
    LibRaw& raw = *processor.raw;
    raw.imgdata.params.max_raw_memory_mb = 1024;
    if (raw.open_file(file.c_str()) != LIBRAW_SUCCESS) return noImage("The RAW file is of no camera this decoder knows.");
    const std::uint64_t pixels = static_cast<std::uint64_t>(raw.imgdata.sizes.raw_width) * raw.imgdata.sizes.raw_height;
    if (pixels == 0 || pixels > limits.maxScaledSourcePixels) return noImage("The RAW image's size is out of range.");

    // The camera's own preview is rendered already and enough for analysis.
    if (raw.unpack_thumb() == LIBRAW_SUCCESS && raw.imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG &&
        raw.imgdata.thumbnail.thumb != nullptr &&
        std::max(raw.imgdata.thumbnail.twidth, raw.imgdata.thumbnail.theight) >= limits.wantedLongerSide / 2) {
        auto preview = decodeJpegBytes(
            std::string_view(raw.imgdata.thumbnail.thumb, raw.imgdata.thumbnail.tlength), limits);
        if (std::holds_alternative<cv::Mat>(preview)) return preview;
    }

    raw.imgdata.params.half_size = 1;
    raw.imgdata.params.user_flip = 0;  // the orientation is applied once, by the caller
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) {
        return noImage("The RAW image cannot be decoded.");
    }
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
        raw.dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
        (image->colors != 3 && image->colors != 1)) {
        return noImage("The RAW image cannot be decoded.");
    }
    const cv::Mat stored(image->height, image->width, image->colors == 3 ? CV_8UC3 : CV_8UC1, image->data);
    cv::Mat bgr;
    cv::cvtColor(stored, bgr, image->colors == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_GRAY2BGR);
    return bgr;
}

Decoded decodeOther(const std::filesystem::path& file, const DecodeLimits& limits) {
    const auto header = readImageHeader(file);
    if (!header) return noImage("The file is not an image.");
    const std::uint64_t pixels = static_cast<std::uint64_t>(header->width) * header->height;
    if (pixels == 0) return noImage("The image's size is unknown.");
    if (pixels > limits.maxWholeSourcePixels) return noImage("The image is too large to decode.");
    cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (bgr.empty()) return noImage("The image cannot be decoded.");
    // The decoded size must be the one checked.
    if (static_cast<std::uint64_t>(bgr.cols) * static_cast<std::uint64_t>(bgr.rows) > limits.maxWholeSourcePixels) {
        return noImage("The image is too large to decode.");
    }
    return bgr;
}

}  // namespace

std::variant<PerformError, cv::Mat> decodeForAnalysis(const std::filesystem::path& file,
                                                      std::optional<unsigned> orientation,
                                                      const DecodeLimits& limits) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return noImage("The file does not exist or is not a regular file.");
    Decoded decoded = startsLikeJpeg(file)       ? decodeJpegFile(file, limits)
                      : hasRawExtension(file)    ? decodeRaw(file, limits)
                                                 : decodeOther(file, limits);
    if (auto* failure = std::get_if<PerformError>(&decoded)) return *failure;
    cv::Mat image = std::get<cv::Mat>(std::move(decoded));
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
        // Area averaging is needed against aliasing only when shrinking by
        // half or more (the decoder already scaled by eighths); it costs
        // several times a bilinear pass at other ratios.
        cv::resize(image, scaled, size, 0, 0, factor <= 0.5 ? cv::INTER_AREA : cv::INTER_LINEAR);
        image = scaled;
    }
    return uprightImage(image, orientation.value_or(1));
    return image;
}

}  // namespace tolvane::vision
