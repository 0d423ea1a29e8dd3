// PNG through libpng's simplified reader, which converts any bit depth,
// palette and gamma to 8-bit BGR(A) and returns errors instead of jumping.
#include <png.h>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {

Decoded decodePng(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return failure(PreviewErrorKind::damaged, "The PNG image is damaged.");
    }
    if (!withinCap(image.width, image.height, request.limits.maxWholeSourcePixels)) {
        png_image_free(&image);
        return failure(PreviewErrorKind::tooLarge, "The PNG image is too large to decode.");
    }
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    const int channels = alpha ? 4 : 3;
    const PixelTarget target = allocateChecked(allocate, width, height, channels);
    if (target.data == nullptr) {
        png_image_free(&image);
        return failure(PreviewErrorKind::tooLarge, "No memory for the PNG image.");
    }
    if (!png_image_finish_read(&image, nullptr, target.data, static_cast<png_int_32>(target.stride), nullptr)) {
        png_image_free(&image);
        return failure(PreviewErrorKind::damaged, "The PNG image is damaged or truncated.");
    }
    PreviewInfo info;
    info.format = PreviewFormat::png;
    info.width = width;
    info.height = height;
    info.channels = channels;
    return info;
}

}  // namespace tolvane::vision::preview
