// JPEG through core/imaging's codec: scaled by libjpeg's DCT scaling while
// it decodes, written as BGR straight into the caller's buffer.
#include "core/imaging/jpeg_codec.h"
#include "vision/preview/exif_orientation.h"
#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {

Decoded decodeJpeg(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    jpeg_codec::DecodeLimits limits;
    limits.maxPixels = request.limits.maxScaledSourcePixels;
    limits.wantedLongerSide = request.longerSideAtLeast;
    limits.wantedShorterSide = request.shorterSideAtLeast;
    limits.preferSpeed = request.preferSpeed;
    const auto decoded = jpeg_codec::decodeBgr(bytes, limits, [&](int width, int height) {
        const PixelTarget target = allocateChecked(allocate, width, height, 3);
        return jpeg_codec::PixelTarget{target.data, target.stride};
    });
    if (!decoded) return failure(PreviewErrorKind::damaged, "The JPEG image is damaged, truncated or too large to decode.");
    PreviewInfo info;
    info.format = PreviewFormat::jpeg;
    info.width = decoded->width;
    info.height = decoded->height;
    info.channels = 3;
    info.orientation = jpegOrientation(bytes);
    return info;
}

}  // namespace tolvane::vision::preview
