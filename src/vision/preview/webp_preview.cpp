// WebP through libwebp, which decodes BGR(A) straight into a given buffer.
#include <algorithm>

#include <webp/decode.h>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {

Decoded decodeWebp(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
        return failure(PreviewErrorKind::damaged, "The WebP image is damaged.");
    }
    if (!withinCap(static_cast<std::uint64_t>(std::max(features.width, 0)), static_cast<std::uint64_t>(std::max(features.height, 0)),
                   request.limits.maxWholeSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, "The WebP image is too large to decode.");
    }
    const int channels = features.has_alpha ? 4 : 3;
    const PixelTarget target = allocateChecked(allocate, features.width, features.height, channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the WebP image.");
    const std::size_t size = target.stride * static_cast<std::size_t>(features.height);
    const int stride = static_cast<int>(target.stride);
    const std::uint8_t* written = features.has_alpha ? WebPDecodeBGRAInto(data, bytes.size(), target.data, size, stride)
                                                     : WebPDecodeBGRInto(data, bytes.size(), target.data, size, stride);
    if (written == nullptr) return failure(PreviewErrorKind::damaged, "The WebP image is damaged or truncated.");
    PreviewInfo info;
    info.format = PreviewFormat::webp;
    info.width = features.width;
    info.height = features.height;
    info.channels = channels;
    return info;
}

}  // namespace tolvane::vision::preview
