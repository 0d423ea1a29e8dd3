#pragma once
// Re-encodes JPEG images at the highest quality, in the source's colour
// space and with its colour profile, either into memory or into a file.
//
// Every conversion runs on one process-wide serial executor, "Image
// Conversion Queue", so at most one image is held in memory for conversion
// at a time. The synchronous forms block their caller until the executor has
// run them (called on that executor they run inline). Only the JPEG type
// ("public.jpeg") is converted: any other type answers none or false
// without reading anything, and data that is not a readable JPEG (or an
// image larger than jpeg_codec::maxDecodedPixels) answers none or false too.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/imaging/raster_image.h"
#include "platform/executor.h"

namespace tolvane {

namespace UniformType {
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view heic = "public.heic";
}  // namespace UniformType

bool conformsToJPEG(std::string_view uniformType);

class ImageConverter {
public:
    using DataCompletion = std::function<void(std::optional<std::string>)>;

    // Largest source file read whole into memory by the file form.
    static constexpr std::uintmax_t maxSourceFileBytes = 512ull * 1024 * 1024;

    static std::optional<std::string> jpegData(std::string_view imageData, std::string_view uniformType);
    // The completion runs on the conversion executor before this returns.
    static void jpegDataFromImage(const RasterImage& image, std::string_view uniformType,
                                  const DataCompletion& completion);
    // Returns at once; the completion runs on the conversion executor.
    static void jpegDataAsync(std::string imageData, std::string uniformType, DataCompletion completion);
    // Writes the destination atomically. The source file is only read: a
    // destination that is the source file itself is refused.
    static bool writeJPEGFromFile(const std::filesystem::path& source, std::string_view uniformType,
                                  const std::filesystem::path& destination);
    static bool writeJPEGFromImage(const RasterImage& image, std::string_view uniformType,
                                   const std::filesystem::path& destination);

    static Executor& imageConversionQueue();
};

}  // namespace tolvane
