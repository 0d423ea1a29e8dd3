// HEIC/HEIF through libheif: the primary image, or the smallest of its own
// thumbnails that reaches the asked size, decoded to interleaved RGB(A)
// with the file's rotation and mirroring applied, then written as BGR(A)
// into the caller's buffer, averaged down by the largest whole factor that
// still reaches the asked size (as PNG and TIFF are): libheif decodes whole,
// but the caller is handed the size it asked for, never a full-size copy of
// a phone's photo. Its Exif block is read for the analysis.
#include <libheif/heif.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<const heif_image, ImageRelease>;

// An Exif block larger than this is not a camera's.
constexpr std::size_t kMaxExifBytes = 4 * 1024 * 1024;

// The largest side libheif may meet: beyond any camera, below what would
// overflow its own arithmetic.
constexpr int kMaxHeifSide = 1 << 16;

Context openContext(std::string_view bytes) {
    Context context(heif_context_alloc());
    if (!context) return context;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        context.reset();
    }
    return context;
}

Handle primaryImage(heif_context* context) {
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) return Handle();
    return Handle(handle);
}

// The smallest thumbnail that still reaches the request, else the primary.
Handle chosenImage(Handle primary, const PreviewRequest& request) {
    if (request.longerSideAtLeast <= 0 && request.shorterSideAtLeast <= 0) return primary;
    const int count = heif_image_handle_get_number_of_thumbnails(primary.get());
    if (count <= 0 || count > 16) return primary;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), count);
    Handle best;
    for (int index = 0; index < listed; ++index) {
        heif_image_handle* thumbnail = nullptr;
        if (heif_image_handle_get_thumbnail(primary.get(), ids[static_cast<std::size_t>(index)], &thumbnail).code !=
            heif_error_Ok) {
            continue;
        }
        Handle candidate(thumbnail);
        const int width = heif_image_handle_get_width(thumbnail);
        const int height = heif_image_handle_get_height(thumbnail);
        if (!reachesRequest(width, height, request)) continue;
        if (!best || std::uint64_t(width) * height <
                         std::uint64_t(heif_image_handle_get_width(best.get())) * heif_image_handle_get_height(best.get())) {
            best = std::move(candidate);
        }
    }
    return best ? std::move(best) : std::move(primary);
}

PreviewError damagedHeif() { return failure(PreviewErrorKind::damaged, "The HEIF image is damaged or truncated."); }

}  // namespace

Decoded decodeHeif(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    Context context = openContext(bytes);
    if (!context) return damagedHeif();
    Handle primary = primaryImage(context.get());
    if (!primary) return damagedHeif();
    Handle handle = chosenImage(std::move(primary), request);
    const int declaredWidth = heif_image_handle_get_width(handle.get());
    const int declaredHeight = heif_image_handle_get_height(handle.get());
    if (!withinCap(static_cast<std::uint64_t>(std::max(declaredWidth, 0)),
                   static_cast<std::uint64_t>(std::max(declaredHeight, 0)), request.limits.maxHeifSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, "The HEIF image is too large to decode.");
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        return damagedHeif();
    }
    Image image(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    // The decoded size is checked again: rotation swaps the sides, nothing else may change them.
    if (plane == nullptr || width <= 0 || height <= 0 || stride < width * channels ||
        std::uint64_t(width) * height != std::uint64_t(declaredWidth) * declaredHeight ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8) {
        return damagedHeif();
    }
    // Whole boxes only: the few edge pixels short of one are left out, so
    // the result keeps the picture's proportions (a thumbnail's size follows
    // them) instead of gaining a column of part-boxes.
    const int factor = reductionFactor(width, height, request);
    const int outWidth = width / factor;
    const int outHeight = height / factor;
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the HEIF image.");
    RowReducer reducer(outWidth * factor, outHeight * factor, factor, channels, target);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* out = row.data();
        for (int x = 0; x < width; ++x, in += channels, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4) out[3] = in[3];
        }
        reducer.add(y, 0, row.data(), width);
    }
    reducer.finish();
    PreviewInfo info;
    info.format = PreviewFormat::heif;
    info.width = outWidth;
    info.height = outHeight;
    info.channels = channels;
    info.orientation = 1;  // libheif applied the file's transforms
    return info;
}

std::optional<std::string> heifExif(std::string_view bytes) {
    Context context = openContext(bytes);
    if (!context) return std::nullopt;
    Handle primary = primaryImage(context.get());
    if (!primary) return std::nullopt;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary.get(), "Exif", &id, 1) != 1) return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(primary.get(), id);
    if (size < 8 || size > kMaxExifBytes) return std::nullopt;
    std::string block(size, '\0');
    if (heif_image_handle_get_metadata(primary.get(), id, block.data()).code != heif_error_Ok) return std::nullopt;
    // Four bytes (big-endian) give where the TIFF header starts after them.
    const auto* b = reinterpret_cast<const unsigned char*>(block.data());
    const std::size_t offset = std::size_t{b[0]} << 24 | std::size_t{b[1]} << 16 | std::size_t{b[2]} << 8 | b[3];
    if (offset > size - 4 - 8) return std::nullopt;
    return block.substr(4 + offset);
}

}  // namespace tolvane::vision::preview
