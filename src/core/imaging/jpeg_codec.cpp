#include "core/imaging/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>  // message codes

namespace tolvane::jpeg_codec {
namespace {

// libjpeg reports errors by calling error_exit, which must not return: jump
// back to the call that set the jump buffer. The functions that set it keep
// no C++ objects with destructors in their own frame, so the jump skips no
// destructor; everything they fill lives in the caller's frame.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void ignoreMessage(j_common_ptr) {}  // warnings are not printed

// Data that ends early would be decoded to the end, filled in grey, at the
// full cost of the declared size: it ends the decoding instead.
void stopAtPrematureEnd(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jumpOnError(info);
}

// Rows read as the file streams: data that ends early is decoded to the
// end all the same, what it lacks filled in grey by libjpeg, as image
// viewers show a photo cut short (its declared size was checked against
// the bytes the file holds, so the filling costs what a whole photo would).
void drawPastPrematureEnd(j_common_ptr, int) {}

void quietErrors(ErrorManager& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOnError;
    errors.base.output_message = ignoreMessage;
    errors.base.emit_message = stopAtPrematureEnd;
}

// Progress callback of a decompression: a file of too many scans stops.
void limitScans(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxScans) {
        jumpOnError(info);
    }
}

// The smallest scale, in eighths, at which the longer side still reaches
// `wantedLonger` and the shorter `wantedShorter` (each when positive); 8
// (full size) at most.
unsigned int eighthsFor(JDIMENSION width, JDIMENSION height, const DecodeLimits& limits) {
    const std::uint64_t longer = std::max(width, height);
    const std::uint64_t shorter = std::min(width, height);
    const auto reaches = [](std::uint64_t side, unsigned int eighths, int wanted) {
        return wanted <= 0 || (side * eighths + 7) / 8 >= static_cast<std::uint64_t>(wanted);
    };
    for (unsigned int eighths = 1; eighths < 8; ++eighths) {
        if (reaches(longer, eighths, limits.wantedLongerSide) && reaches(shorter, eighths, limits.wantedShorterSide)) {
            return eighths;
        }
    }
    return 8;
}

// The header of a decompression whose source is set, read and checked
// against `limits` (the file holding `remainingBytes()` after it), scaled
// as they ask; what refused it otherwise. Called inside a frame that has
// set the error jump.
template <typename Remaining>
std::optional<DecodeFailure> readCheckedHeader(jpeg_decompress_struct& info, jpeg_progress_mgr& progress,
                                               const DecodeLimits& limits, Remaining remainingBytes) {
    info.mem->max_memory_to_use = limits.maxMemoryBytes;
    progress.progress_monitor = limitScans;
    info.progress = &progress;
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(&info, TRUE);

    const std::uint64_t pixels = static_cast<std::uint64_t>(info.image_width) * info.image_height;
    // One bit at least per 8 x 8 block of the image, in what follows the
    // headers.
    const std::uint64_t blocks = ((static_cast<std::uint64_t>(info.image_width) + 7) / 8) *
                                 ((static_cast<std::uint64_t>(info.image_height) + 7) / 8);
    const std::uint64_t codedBits = static_cast<std::uint64_t>(remainingBytes()) * 8;
    // A size over the limit is refused for its size first, whatever data
    // follows, as libjpeg refuses a side over its own limit.
    if (pixels > limits.maxPixels) return DecodeFailure::tooLarge;
    if (pixels == 0 || blocks > codedBits) return DecodeFailure::damaged;
    if (limits.wantedLongerSide > 0 || limits.wantedShorterSide > 0) {
        info.scale_num = eighthsFor(info.image_width, info.image_height, limits);
        info.scale_denom = 8;
    }
    if (limits.preferSpeed) {
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    return std::nullopt;
}

// What a libjpeg error means: past its memory (a progressive file's
// coefficients) or its own size bounds, else damaged data.
DecodeFailure failureOf(const jpeg_error_mgr& errors) {
    switch (errors.msg_code) {
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE: return DecodeFailure::overMemoryLimit;
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW: return DecodeFailure::tooLarge;
        case JERR_BAD_PRECISION: return DecodeFailure::deepSamples;
        case JERR_NOT_COMPILED:
        case JERR_ARITH_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL: return DecodeFailure::unsupportedCoding;
        default: return DecodeFailure::damaged;
    }
}

struct DecodeState {
    RasterImage image;
};

bool decodeInto(const unsigned char* data, unsigned long size, const DecodeLimits* limits, DecodeState* state) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    info.err = &errors.base;
    quietErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    if (readCheckedHeader(info, progress, *limits, [&] { return info.src->bytes_in_buffer; })) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            state->image.colorSpace = RasterImage::ColorSpace::gray;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            state->image.colorSpace = RasterImage::ColorSpace::cmyk;
            break;
        default:
            info.out_color_space = JCS_RGB;
            state->image.colorSpace = RasterImage::ColorSpace::rgb;
            break;
    }
    JOCTET* profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&info, &profile, &profileLength) && profile) {
        state->image.iccProfile = std::string(reinterpret_cast<const char*>(profile), profileLength);
        std::free(profile);
    }

    jpeg_start_decompress(&info);
    const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * info.output_components;
    state->image.width = static_cast<int>(info.output_width);
    state->image.height = static_cast<int>(info.output_height);
    state->image.pixels.resize(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = state->image.pixels.data() + static_cast<std::size_t>(info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Adobe's CMYK JPEGs store each sample inverted (255 minus the ink), so a
// channel is its sample times black's, scaled.
void cmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int black = cmyk[3];
        bgr[0] = static_cast<std::uint8_t>(cmyk[2] * black / 255);
        bgr[1] = static_cast<std::uint8_t>(cmyk[1] * black / 255);
        bgr[2] = static_cast<std::uint8_t>(cmyk[0] * black / 255);
    }
}

// A libjpeg source over a ByteReader, counting what it has been given.
struct StreamSource {
    jpeg_source_mgr base;
    const ByteReader* read = nullptr;
    std::uint8_t* buffer = nullptr;
    std::size_t bufferSize = 0;
    std::uint64_t given = 0;  // bytes handed to libjpeg so far
};

void initStream(j_decompress_ptr) {}
void termStream(j_decompress_ptr) {}

boolean fillStream(j_decompress_ptr info) {
    auto* source = reinterpret_cast<StreamSource*>(info->src);
    const std::size_t count = (*source->read)(source->buffer, source->bufferSize);
    if (count == 0) {
        // The data ended early: a warning, then the end of the picture.
        WARNMS(info, JWRN_JPEG_EOF);
        static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
        source->base.next_input_byte = endOfImage;
        source->base.bytes_in_buffer = 2;
        return TRUE;
    }
    source->given += count;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = count;
    return TRUE;
}

void skipStream(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& source = *info->src;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
        count -= static_cast<long>(source.bytes_in_buffer);
        source.fill_input_buffer(info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

struct RowState {
    const RowSink* sink = nullptr;
    StreamSource source;
    std::uint64_t fileBytes = 0;
    DecodedSize size;
    DecodeFailure failure = DecodeFailure::damaged;
    std::vector<std::uint8_t> readBuffer;
    // One CMYK row, converted to BGR as it is read.
    std::vector<std::uint8_t> cmykRow;
};

bool decodeRowsInto(const DecodeLimits* limits, RowState* state) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    info.err = &errors.base;
    quietErrors(errors);
    errors.base.emit_message = drawPastPrematureEnd;
    if (setjmp(errors.jump)) {
        state->failure = failureOf(errors.base);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    StreamSource& source = state->source;
    source.base.init_source = initStream;
    source.base.fill_input_buffer = fillStream;
    source.base.skip_input_data = skipStream;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = termStream;
    source.base.next_input_byte = nullptr;
    source.base.bytes_in_buffer = 0;
    info.src = &source.base;
    const auto remaining = [&] {
        const std::uint64_t read = source.given - info.src->bytes_in_buffer;
        return state->fileBytes > read ? state->fileBytes - read : 0;
    };
    if (const auto refused = readCheckedHeader(info, progress, *limits, remaining)) {
        state->failure = *refused;
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg-turbo writes BGR itself, from colour and from grey alike.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    state->size = {static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                   static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    // The sink and the row buffer may throw or refuse; nothing of theirs is
    // left in this frame when they do.
    bool started = false;
    try {
        started = state->sink->start(state->size);
        if (started && cmyk) state->cmykRow.resize(static_cast<std::size_t>(info.output_width) * 4);
    } catch (...) {
        started = false;
    }
    if (!started) {
        state->failure = DecodeFailure::tooLarge;
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        std::uint8_t* out = state->sink->row(y);
        JSAMPROW row = cmyk ? state->cmykRow.data() : out;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) cmykRowToBgr(state->cmykRow.data(), out, info.output_width);
        state->sink->rowDone(y);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct EncodeState {
    unsigned char* buffer = nullptr;  // libjpeg's; freed by the caller
    unsigned long size = 0;
};

bool encodeInto(const RasterImage* image, int quality, EncodeState* state) {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = &errors.base;
    quietErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &state->buffer, &state->size);
    info.image_width = static_cast<JDIMENSION>(image->width);
    info.image_height = static_cast<JDIMENSION>(image->height);
    info.input_components = image->components();
    info.in_color_space = image->colorSpace == RasterImage::ColorSpace::gray  ? JCS_GRAYSCALE
                          : image->colorSpace == RasterImage::ColorSpace::rgb ? JCS_RGB
                                                                               : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (image->colorSpace == RasterImage::ColorSpace::rgb) {
        // Full-resolution colour: chroma subsampling would lose detail at
        // the highest quality.
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    if (image->iccProfile && !image->iccProfile->empty()) {
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(image->iccProfile->data()),
                               static_cast<unsigned int>(image->iccProfile->size()));
    }
    const std::size_t rowBytes = static_cast<std::size_t>(image->width) * image->components();
    while (info.next_scanline < info.image_height) {
        // libjpeg does not write through the row pointer.
        JSAMPROW row = const_cast<JSAMPLE*>(image->pixels.data() + static_cast<std::size_t>(info.next_scanline) * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::optional<RasterImage> decode(std::string_view data, const DecodeLimits& limits) {
    if (data.size() < 4) return std::nullopt;
    DecodeState state;
    if (!decodeInto(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()),
                    &limits, &state)) {
        return std::nullopt;
    }
    return std::move(state.image);
}

std::variant<DecodeFailure, DecodedSize> decodeBgrRows(const ByteReader& read, std::uint64_t fileBytes,
                                                       const DecodeLimits& limits, const RowSink& sink) {
    if (!read || !sink.start || !sink.row || !sink.rowDone) return DecodeFailure::damaged;
    if (fileBytes < 4) return DecodeFailure::damaged;
    RowState state;
    state.sink = &sink;
    state.fileBytes = fileBytes;
    try {
        state.readBuffer.resize(64 * 1024);
    } catch (const std::bad_alloc&) {
        return DecodeFailure::tooLarge;
    }
    state.source.read = &read;
    state.source.buffer = state.readBuffer.data();
    state.source.bufferSize = state.readBuffer.size();
    if (!decodeRowsInto(&limits, &state)) return state.failure;
    return state.size;
}

std::optional<std::string> encode(const RasterImage& image, int quality) {
    if (!image.isValid() || quality < 1 || quality > 100) return std::nullopt;
    if (static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) > maxDecodedPixels) {
        return std::nullopt;
    }
    EncodeState state;
    const bool encoded = encodeInto(&image, quality, &state);
    std::optional<std::string> result;
    if (encoded && state.buffer) result = std::string(reinterpret_cast<const char*>(state.buffer), state.size);
    std::free(state.buffer);
    return result;
}

}  // namespace tolvane::jpeg_codec
