/*
 * Converts JPEG data, decoded images and JPEG files into JPEG at quality 100, running every
 * conversion through one serial executor. Each public method first refuses any type other than
 * JPEG, decodes with jpeg_codec where it starts from bytes, and encodes. It then returns the
 * bytes, hands them to a completion, or writes the destination atomically. The synchronous forms
 * capture their locals by reference because sync returns only after the lambda has run.
 */
#include "core/imaging/image_converter.h"

#include <fstream>
#include <iterator>

#include "core/imaging/jpeg_codec.h"
#include "platform/app_paths.h"

namespace tolvane {
namespace {

constexpr int kHighestQuality = 100;

std::optional<std::string> renderJPEG(const RasterImage& image) { return jpeg_codec::encode(image, kHighestQuality); }

std::optional<std::string> reencode(std::string_view data) {
    // A failed decode yields none, and no encoding is attempted.
    const auto image = jpeg_codec::decode(data);
    if (!image) return std::nullopt;
    return renderJPEG(*image);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    // Directories, missing paths and files over maxSourceFileBytes are refused before any read. A
    // failing stat sets error, which the next check catches.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > ImageConverter::maxSourceFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file does not set badbit, so only an I/O failure during the read is refused
    // here.
    if (in.bad()) return std::nullopt;
    return contents;
}

bool writeResult(const std::optional<std::string>& jpeg, const std::filesystem::path& destination) {
    // A failed encode short-circuits, so the destination is never touched.
    return jpeg && writeFileAtomically(destination, *jpeg);
}

}  // namespace

// An exact text match: only "public.jpeg" itself is accepted.
bool conformsToJPEG(std::string_view uniformType) { return uniformType == UniformType::jpeg; }

Executor& ImageConverter::imageConversionQueue() {
    // Never destroyed: an asynchronous conversion may still be queued when
    // the process exits.
    static auto* queue = new SerialExecutor("Image Conversion Queue");
    return *queue;
}

std::optional<std::string> ImageConverter::jpegData(std::string_view imageData, std::string_view uniformType) {
    if (!conformsToJPEG(uniformType)) return std::nullopt;
    std::optional<std::string> result;
    imageConversionQueue().sync([&] { result = reencode(imageData); });
    return result;
}

void ImageConverter::jpegDataFromImage(const RasterImage& image, std::string_view uniformType,
                                       const DataCompletion& completion) {
    imageConversionQueue().sync([&] {
        std::optional<std::string> result;
        if (conformsToJPEG(uniformType)) result = renderJPEG(image);
        if (completion) completion(std::move(result));
    });
}

void ImageConverter::jpegDataAsync(std::string imageData, std::string uniformType, DataCompletion completion) {
    imageConversionQueue().async(
        [data = std::move(imageData), type = std::move(uniformType), completion = std::move(completion)] {
            std::optional<std::string> result;
            if (conformsToJPEG(type)) result = reencode(data);
            if (completion) completion(std::move(result));
        });
}

bool ImageConverter::writeJPEGFromFile(const std::filesystem::path& source, std::string_view uniformType,
                                       const std::filesystem::path& destination) {
    if (!conformsToJPEG(uniformType)) return false;
    bool written = false;
    imageConversionQueue().sync([&] {
        std::error_code error;
        // A destination that does not exist yet compares as not equivalent, so the conversion goes
        // ahead.
        if (std::filesystem::equivalent(source, destination, error)) return;  // the user's file stays as it is
        const auto contents = readWholeFile(source);
        written = contents && writeResult(reencode(*contents), destination);
    });
    return written;
}

bool ImageConverter::writeJPEGFromImage(const RasterImage& image, std::string_view uniformType,
                                        const std::filesystem::path& destination) {
    if (!conformsToJPEG(uniformType)) return false;
    bool written = false;
    imageConversionQueue().sync([&] { written = writeResult(renderJPEG(image), destination); });
    return written;
}

}  // namespace tolvane
