// JPEG through core/imaging's codec, read from the file as it decodes:
// scaled by libjpeg's DCT scaling to the smallest eighth that reaches the
// asked size, then, for a picture whose eighth is still several times that
// (a phone's 200 megapixels, a stitched panorama), averaged down row by row
// as the rows come. Only the result, a few rows and libjpeg's own buffers
// are held, whatever the picture's size: a 200-megapixel photo costs what a
// 12-megapixel one does.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/imaging/jpeg_codec.h"
#include "vision/preview/exif_orientation.h"
#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {
namespace {

// The Exif block comes before the picture's data, in the first markers: a
// segment is 64 KiB at most, and a camera writes one or two before it.
constexpr std::size_t kMarkerBytes = 256 * 1024;

unsigned orientationOf(ByteSource& source) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kMarkerBytes)), '\0');
    if (!source.seek(0)) return 1;
    std::size_t filled = 0;
    while (filled < head.size()) {
        const std::size_t count = source.read(head.data() + filled, head.size() - filled);
        if (count == 0) break;
        filled += count;
    }
    head.resize(filled);
    return jpegOrientation(head);
}

// What a refused decode says. `noMemory`: the caller's buffer was refused.
PreviewError failureOf(jpeg_codec::DecodeFailure refused, bool noMemory, const jpeg_codec::DecodeLimits& limits) {
    using jpeg_codec::DecodeFailure;
    switch (refused) {
        case DecodeFailure::tooLarge:
            return failure(PreviewErrorKind::tooLarge, noMemory ? "Too large to picture: no memory was left for it."
                                                                : overPixelLimit("JPEG image", limits.maxPixels));
        case DecodeFailure::overMemoryLimit:
            return failure(PreviewErrorKind::tooLarge,
                           fmt::format("Too large to picture: a progressive JPEG image needing over {} MB to decode.",
                                       limits.maxMemoryBytes / (1024 * 1024)));
        case DecodeFailure::deepSamples:
            return failure(PreviewErrorKind::unsupported,
                           "A kind of JPEG this computer cannot picture: more than 8 bits a colour (12-bit).");
        case DecodeFailure::unsupportedCoding:
            return failure(PreviewErrorKind::unsupported, "A kind of JPEG this computer cannot picture.");
        case DecodeFailure::damaged: break;
    }
    return failure(PreviewErrorKind::damaged, "The JPEG image is damaged or truncated.");
}

}  // namespace

Decoded decodeJpeg(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate) {
    const unsigned orientation = orientationOf(source);
    if (!source.seek(0)) return failure(PreviewErrorKind::unreadable, "The file cannot be read.");
    jpeg_codec::DecodeLimits limits;
    limits.maxPixels = request.limits.maxScaledSourcePixels;
    limits.wantedLongerSide = request.longerSideAtLeast;
    limits.wantedShorterSide = request.shorterSideAtLeast;
    limits.preferSpeed = request.preferSpeed;

    PixelTarget target;
    int factor = 1;
    int outWidth = 0;
    int outHeight = 0;
    std::optional<RowReducer> reducer;
    std::vector<std::uint8_t> row;  // a decoded row on its way to the reducer
    jpeg_codec::RowSink sink;
    sink.start = [&](const jpeg_codec::DecodedSize& size) {
        factor = reductionFactor(size.width, size.height, request);
        outWidth = reducedSide(size.width, factor);
        outHeight = reducedSide(size.height, factor);
        target = allocateChecked(allocate, outWidth, outHeight, 3);
        if (target.data == nullptr) return false;
        if (factor > 1) {
            reducer.emplace(size.width, size.height, factor, 3, target);
            row.resize(static_cast<std::size_t>(size.width) * 3);
        }
        return true;
    };
    // At full scale the rows are written straight into the caller's buffer.
    sink.row = [&](int y) { return factor > 1 ? row.data() : target.data + target.stride * static_cast<std::size_t>(y); };
    sink.rowDone = [&](int y) {
        if (factor > 1) reducer->add(y, 0, row.data(), static_cast<int>(row.size() / 3));
    };
    const jpeg_codec::ByteReader read = [&source](std::uint8_t* buffer, std::size_t size) {
        return source.read(buffer, size);
    };
    const auto decoded = jpeg_codec::decodeBgrRows(read, source.size(), limits, sink);
    if (const auto* refused = std::get_if<jpeg_codec::DecodeFailure>(&decoded)) {
        return failureOf(*refused, target.data == nullptr && outWidth > 0, limits);
    }
    if (reducer) reducer->finish();
    PreviewInfo info;
    info.format = PreviewFormat::jpeg;
    info.width = outWidth;
    info.height = outHeight;
    info.channels = 3;
    info.orientation = orientation;
    return info;
}

}  // namespace tolvane::vision::preview
