// Camera RAW through LibRaw: the JPEG preview the camera embedded, when it
// reaches half the asked size (already rendered, and a fraction of the
// cost), else LibRaw's half-size decode. A sensor over
// `kMostPixelsDecoded` is shown by its preview whatever its size: its
// half-size decode would hold several bytes of every sensor pixel. Either
// keeps the sensor's order; the orientation LibRaw read is reported for
// the caller to apply.
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {
namespace {

// LibRaw's half-size decode holds the sensor's 16-bit samples and a
// quarter-size picture of four 16-bit channels: about 750 MB here.
constexpr std::uint64_t kMostPixelsDecoded = 150'000'000;

struct RawProcessor {
    // LibRaw's processor holds several megabytes of state: on the heap.
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
    ~RawProcessor() { raw->recycle(); }
};

// LibRaw's flip (0, 3, 5, 6) as an EXIF orientation.
unsigned orientationOfFlip(int flip) {
    switch (flip) {
        case 3: return 3;
        case 5: return 8;
        case 6: return 6;
        default: return 1;
    }
}

bool previewIsEnough(const libraw_thumbnail_t& thumbnail, const PreviewRequest& request) {
    PreviewRequest half = request;
    half.longerSideAtLeast /= 2;
    half.shorterSideAtLeast /= 2;
    return thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG && thumbnail.thumb != nullptr && thumbnail.tlength > 0 &&
           reachesRequest(thumbnail.twidth, thumbnail.theight, half);
}

}  // namespace

Decoded decodeRaw(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    RawProcessor processor;
    LibRaw& raw = *processor.raw;
    raw.imgdata.params.max_raw_memory_mb = 1024;
    if (raw.open_buffer(const_cast<char*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) {
        return failure(PreviewErrorKind::notAnImage, "The RAW file is of no camera this decoder knows.");
    }
    if (!withinCap(raw.imgdata.sizes.raw_width, raw.imgdata.sizes.raw_height, request.limits.maxScaledSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, overPixelLimit("RAW image", request.limits.maxScaledSourcePixels));
    }
    const unsigned orientation = orientationOfFlip(raw.imgdata.sizes.flip);
    const bool previewOnly = !withinCap(raw.imgdata.sizes.raw_width, raw.imgdata.sizes.raw_height, kMostPixelsDecoded);
    PreviewRequest anyPreview;
    anyPreview.limits = request.limits;

    if (raw.unpack_thumb() == LIBRAW_SUCCESS && previewIsEnough(raw.imgdata.thumbnail, previewOnly ? anyPreview : request)) {
        MemorySource thumbnail(std::string_view(raw.imgdata.thumbnail.thumb, raw.imgdata.thumbnail.tlength));
        auto preview = decodeJpeg(thumbnail, request, allocate);
        if (auto* info = std::get_if<PreviewInfo>(&preview)) {
            info->format = PreviewFormat::raw;
            info->orientation = orientation;
            return preview;
        }
    }

    if (previewOnly) {
        return failure(PreviewErrorKind::tooLarge,
                       overPixelLimit("RAW image without a usable preview of its own", kMostPixelsDecoded));
    }
    raw.imgdata.params.half_size = 1;
    raw.imgdata.params.user_flip = 0;  // the orientation is applied once, by the caller
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) {
        return failure(PreviewErrorKind::damaged, "The RAW image cannot be decoded.");
    }
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
        raw.dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
        (image->colors != 3 && image->colors != 1) || image->width == 0 || image->height == 0) {
        return failure(PreviewErrorKind::damaged, "The RAW image cannot be decoded.");
    }
    const int width = image->width;
    const int height = image->height;
    const PixelTarget target = allocateChecked(allocate, width, height, 3);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the RAW image.");
    const int colours = image->colors;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = image->data + static_cast<std::size_t>(y) * width * colours;
        std::uint8_t* out = target.data + target.stride * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, in += colours, out += 3) {
            out[0] = in[colours == 3 ? 2 : 0];
            out[1] = in[colours == 3 ? 1 : 0];
            out[2] = in[0];
        }
    }
    PreviewInfo info;
    info.format = PreviewFormat::raw;
    info.width = width;
    info.height = height;
    info.channels = 3;
    info.orientation = orientation;
    return info;
}

}  // namespace tolvane::vision::preview
