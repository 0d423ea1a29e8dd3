// HEIC/HEIF through libheif: the primary image, or the smallest of its own
// thumbnails that reaches the asked size, decoded with the file's rotation
// and mirroring applied, then written as BGR(A) into the caller's buffer,
// averaged down by the largest whole factor that still reaches the asked
// size (as PNG and TIFF are): libheif decodes whole, but the caller is
// handed the size it asked for, never a full-size copy of a phone's photo.
// An 8-bit picture without alpha (a phone's) is converted from its own
// Y'CbCr planes a row at a time, as libheif would convert it: libheif's
// interleaved RGB would be a second full-size picture beside the planes
// (36 MB for 12 megapixels; the decode's peak is 8 MiB lower without it,
// libde265's own buffers being most of it). Its Exif block is read for the
// analysis.
#include <libheif/heif.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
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

Context openContext(std::string_view bytes, heif_error* failed = nullptr) {
    Context context(heif_context_alloc());
    if (!context) return context;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
    const heif_error read = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
    if (read.code != heif_error_Ok) {
        if (failed != nullptr) *failed = read;
        context.reset();
    }
    return context;
}

// Why libheif read no picture of a file whose boxes the content check
// found whole: of a kind it does not read (a brand it does not know, such
// as mif2 alone; an image sequence with no still picture beside it; a
// codec without a decoder here), which no cut or damage explains, or
// damaged.
// Whether the file's top-level boxes hold a movie and no metadata box: an
// image sequence without a still picture beside it.
bool isSequenceWithoutStill(std::string_view bytes) {
    constexpr int kMaxBoxes = 64;
    bool movie = false;
    std::uint64_t at = 0;
    for (int count = 0; count < kMaxBoxes && bytes.size() - at >= 8; ++count) {
        const auto byte = [&](std::uint64_t offset) { return std::uint64_t{static_cast<unsigned char>(bytes[offset])}; };
        std::uint64_t size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (type == "meta") return false;
        movie = movie || type == "moov";
        if (size == 1 && bytes.size() - at >= 16) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | byte(at + 8 + static_cast<std::uint64_t>(i));
        }
        if (size == 0 || size < 8 || size > bytes.size() - at) break;
        at += size;
    }
    return movie;
}

PreviewError unreadHeif(const heif_error& error, std::string_view bytes) {
    const bool unsupportedFile = error.code == heif_error_Unsupported_filetype ||
                                 (error.code == heif_error_Invalid_input && error.subcode == heif_suberror_No_meta_box);
    if (unsupportedFile && isSequenceWithoutStill(bytes)) {
        return failure(PreviewErrorKind::unsupported,
                       "A kind of picture this computer cannot show: an image sequence without a still picture.");
    }
    if (error.code == heif_error_Unsupported_filetype) {
        return failure(PreviewErrorKind::unsupported, "A kind of HEIF picture this computer cannot show.");
    }
    if (error.code == heif_error_Unsupported_feature) {
        return failure(PreviewErrorKind::unsupported, "A kind of HEIF picture this computer cannot show.");
    }
    return failure(PreviewErrorKind::damaged, "The HEIF image is damaged or truncated.");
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

// What a Y'CbCr picture (or a grey one) is read from, as libheif decoded it.
struct YCbCrPlanes {
    int width = 0;
    int height = 0;
    const std::uint8_t* y = nullptr;
    int yStride = 0;
    const std::uint8_t* cb = nullptr;  // null for a grey picture
    const std::uint8_t* cr = nullptr;
    int chromaStride = 0;
    int chromaShiftX = 0;  // a chroma sample covers 1 << shift pixels
    int chromaShiftY = 0;
    // R = Y' + rCr Cr, G = Y' + gCb Cb + gCr Cr, B = Y' + bCb Cb, with
    // Y' and the chroma differences scaled to full range first.
    float rCr = 0, gCb = 0, gCr = 0, bCb = 0;
    bool fullRange = true;
};

// The matrix of the picture's colour profile, as libheif converts it: its
// nclx matrix and range, BT.601 and full range when it names none. Nothing
// for a matrix not converted here (RGB planes, YCgCo, constant luminance,
// one derived from the primaries): libheif converts those itself.
bool setMatrix(const heif_image* image, YCbCrPlanes& planes) {
    int matrix = heif_matrix_coefficients_ITU_R_BT_601_6;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code == heif_error_Ok && nclx != nullptr) {
        matrix = nclx->matrix_coefficients;
        planes.fullRange = nclx->full_range_flag != 0;
        heif_nclx_color_profile_free(nclx);
    }
    double kr = 0, kb = 0;
    switch (matrix) {
        case heif_matrix_coefficients_ITU_R_BT_709_5: kr = 0.2126; kb = 0.0722; break;
        case heif_matrix_coefficients_unspecified:
        case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
        case heif_matrix_coefficients_ITU_R_BT_601_6: kr = 0.299; kb = 0.114; break;
        case heif_matrix_coefficients_SMPTE_240M: kr = 0.212; kb = 0.087; break;
        case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance: kr = 0.2627; kb = 0.0593; break;
        default: return false;
    }
    const double kg = 1 - kr - kb;
    planes.rCr = static_cast<float>(2 * (1 - kr));
    planes.gCb = static_cast<float>(-2 * kb * (1 - kb) / kg);
    planes.gCr = static_cast<float>(-2 * kr * (1 - kr) / kg);
    planes.bCb = static_cast<float>(2 * (1 - kb));
    return true;
}

// The planes of an 8-bit Y'CbCr (4:2:0, 4:2:2, 4:4:4) or grey picture,
// their sizes checked against each other; nothing for any other kind.
std::optional<YCbCrPlanes> ycbcrPlanesOf(const heif_image* image) {
    YCbCrPlanes planes;
    const heif_colorspace space = heif_image_get_colorspace(image);
    const heif_chroma chroma = heif_image_get_chroma_format(image);
    if (space == heif_colorspace_monochrome && chroma == heif_chroma_monochrome) {
        // Grey: R = G = B = Y' (scaled when in limited range).
    } else if (space == heif_colorspace_YCbCr &&
               (chroma == heif_chroma_420 || chroma == heif_chroma_422 || chroma == heif_chroma_444)) {
        planes.chromaShiftX = chroma == heif_chroma_444 ? 0 : 1;
        planes.chromaShiftY = chroma == heif_chroma_420 ? 1 : 0;
    } else {
        return std::nullopt;
    }
    if (!setMatrix(image, planes)) return std::nullopt;
    planes.width = heif_image_get_width(image, heif_channel_Y);
    planes.height = heif_image_get_height(image, heif_channel_Y);
    planes.y = heif_image_get_plane_readonly(image, heif_channel_Y, &planes.yStride);
    if (planes.y == nullptr || planes.width <= 0 || planes.height <= 0 || planes.yStride < planes.width ||
        heif_image_get_bits_per_pixel_range(image, heif_channel_Y) != 8) {
        return std::nullopt;
    }
    if (space == heif_colorspace_monochrome) return planes;
    int crStride = 0;
    planes.cb = heif_image_get_plane_readonly(image, heif_channel_Cb, &planes.chromaStride);
    planes.cr = heif_image_get_plane_readonly(image, heif_channel_Cr, &crStride);
    const int chromaWidth = (planes.width + (1 << planes.chromaShiftX) - 1) >> planes.chromaShiftX;
    const int chromaHeight = (planes.height + (1 << planes.chromaShiftY) - 1) >> planes.chromaShiftY;
    for (const heif_channel channel : {heif_channel_Cb, heif_channel_Cr}) {
        if (heif_image_get_width(image, channel) < chromaWidth || heif_image_get_height(image, channel) < chromaHeight ||
            heif_image_get_bits_per_pixel_range(image, channel) != 8) {
            return std::nullopt;
        }
    }
    if (planes.cb == nullptr || planes.cr == nullptr || planes.chromaStride < chromaWidth || crStride != planes.chromaStride) {
        return std::nullopt;
    }
    return planes;
}

std::uint8_t clampedByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// Row `y` of the picture in BGR, each pixel with its nearest chroma sample
// (as libheif's own conversion takes it).
void convertRow(const YCbCrPlanes& planes, int y, std::uint8_t* bgr) {
    const std::uint8_t* luma = planes.y + static_cast<std::size_t>(y) * static_cast<std::size_t>(planes.yStride);
    const float lumaScale = planes.fullRange ? 1.0f : 255.0f / 219.0f;
    const float lumaOffset = planes.fullRange ? 0.0f : 16.0f;
    const float chromaScale = planes.fullRange ? 1.0f : 255.0f / 224.0f;
    if (planes.cb == nullptr) {
        for (int x = 0; x < planes.width; ++x, bgr += 3) {
            bgr[0] = bgr[1] = bgr[2] = clampedByte((luma[x] - lumaOffset) * lumaScale);
        }
        return;
    }
    const std::size_t chromaRow = static_cast<std::size_t>(y >> planes.chromaShiftY) * static_cast<std::size_t>(planes.chromaStride);
    const std::uint8_t* cbRow = planes.cb + chromaRow;
    const std::uint8_t* crRow = planes.cr + chromaRow;
    for (int x = 0; x < planes.width; ++x, bgr += 3) {
        const float value = (luma[x] - lumaOffset) * lumaScale;
        const float cb = (cbRow[x >> planes.chromaShiftX] - 128.0f) * chromaScale;
        const float cr = (crRow[x >> planes.chromaShiftX] - 128.0f) * chromaScale;
        bgr[0] = clampedByte(value + planes.bCb * cb);
        bgr[1] = clampedByte(value + planes.gCb * cb + planes.gCr * cr);
        bgr[2] = clampedByte(value + planes.rCr * cr);
    }
}

PreviewInfo heifInfo(int width, int height, int channels) {
    PreviewInfo info;
    info.format = PreviewFormat::heif;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.orientation = 1;  // libheif applied the file's transforms
    return info;
}

// Whole boxes only: the few edge pixels short of one are left out, so the
// result keeps the picture's proportions (a thumbnail's size follows them)
// instead of gaining a column of part-boxes.
Decoded reduceYCbCr(const YCbCrPlanes& planes, const PreviewRequest& request, const PixelAllocator& allocate) {
    const int factor = reductionFactor(planes.width, planes.height, request);
    const int outWidth = planes.width / factor;
    const int outHeight = planes.height / factor;
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, 3);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the HEIF image.");
    RowReducer reducer(outWidth * factor, outHeight * factor, factor, 3, target);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(planes.width) * 3);
    for (int y = 0; y < planes.height; ++y) {
        convertRow(planes, y, row.data());
        reducer.add(y, 0, row.data(), planes.width);
    }
    reducer.finish();
    return heifInfo(outWidth, outHeight, 3);
}

// libheif's own conversion to interleaved RGB(A): a full-size copy of the
// picture beside its planes, only for what reduceYCbCr() does not read.
Decoded decodeThroughRgb(heif_image_handle* handle, bool alpha, int declaredWidth, int declaredHeight,
                         const PreviewRequest& request, const PixelAllocator& allocate) {
    heif_image* decoded = nullptr;
    if (const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                   nullptr);
        error.code != heif_error_Ok) {
        return unreadHeif(error, {});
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
    return heifInfo(outWidth, outHeight, channels);
}

}  // namespace

Decoded decodeHeif(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    heif_error failed{heif_error_Invalid_input, heif_suberror_Unspecified, ""};
    Context context = openContext(bytes, &failed);
    if (!context) return unreadHeif(failed, bytes);
    Handle primary = primaryImage(context.get());
    if (!primary) return damagedHeif();
    Handle handle = chosenImage(std::move(primary), request);
    const int declaredWidth = heif_image_handle_get_width(handle.get());
    const int declaredHeight = heif_image_handle_get_height(handle.get());
    if (!withinCap(static_cast<std::uint64_t>(std::max(declaredWidth, 0)),
                   static_cast<std::uint64_t>(std::max(declaredHeight, 0)), request.limits.maxHeifSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, overPixelLimit("HEIF image", request.limits.maxHeifSourcePixels));
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // A phone's 8-bit photo is reduced from its own 4:2:0 planes (libheif
    // names no chroma of the file before decoding: one of 4:2:2 or 4:4:4 is
    // handed over subsampled, with its colours' edges a little softer);
    // others (alpha, more bits, a matrix not converted here) from
    // libheif's RGB.
    if (!alpha && heif_image_handle_get_luma_bits_per_pixel(handle.get()) == 8) {
        heif_image* native = nullptr;
        if (const heif_error error =
                heif_decode_image(handle.get(), &native, heif_colorspace_YCbCr, heif_chroma_420, nullptr);
            error.code != heif_error_Ok) {
            return unreadHeif(error, {});
        }
        Image image(native);
        if (auto planes = ycbcrPlanesOf(native)) {
            if (std::uint64_t(planes->width) * planes->height != std::uint64_t(declaredWidth) * declaredHeight) {
                return damagedHeif();
            }
            return reduceYCbCr(*planes, request, allocate);
        }
    }
    return decodeThroughRgb(handle.get(), alpha, declaredWidth, declaredHeight, request, allocate);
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
