// WebP through libwebp's advanced decoder, scaled while it decodes to the
// asked size and written as BGR(A) straight into the caller's buffer.
#include <algorithm>

#include <webp/decode.h>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {

Decoded decodeWebp(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return failure(PreviewErrorKind::damaged, "The WebP decoder cannot start.");
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) {
        return failure(PreviewErrorKind::damaged, "The WebP image is damaged.");
    }
    const int width = config.input.width;
    const int height = config.input.height;
    if (!withinStreamedCap(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)),
                           request.limits)) {
        return failure(PreviewErrorKind::tooLarge, "The WebP image declares a size beyond any real picture.");
    }
    const int factor = reductionFactor(width, height, request);
    const int outWidth = reducedSide(width, factor);
    const int outHeight = reducedSide(height, factor);
    const int channels = config.input.has_alpha ? 4 : 3;
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the WebP image.");
    if (factor > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = outWidth;
        config.options.scaled_height = outHeight;
    }
    config.output.colorspace = config.input.has_alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = target.data;
    config.output.u.RGBA.stride = static_cast<int>(target.stride);
    config.output.u.RGBA.size = target.stride * static_cast<std::size_t>(outHeight);
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);  // external memory: frees only libwebp's own
    if (status != VP8_STATUS_OK) return failure(PreviewErrorKind::damaged, "The WebP image is damaged or truncated.");
    PreviewInfo info;
    info.format = PreviewFormat::webp;
    info.width = outWidth;
    info.height = outHeight;
    info.channels = channels;
    return info;
}

}  // namespace tolvane::vision::preview
