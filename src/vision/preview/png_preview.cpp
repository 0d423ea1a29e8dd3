// PNG through libpng's row reader, from the file as it decodes: every row,
// of any bit depth, palette or grey, is turned into 8-bit BGR(A) and
// averaged into the asked size at once, so a 100-megapixel screenshot or
// scan costs its reduced picture and one row, never its whole pixels.
//
// libpng reports errors by longjmp: the functions that call it hold no
// object with a destructor between setjmp and the call, and its messages
// are not printed (a damaged file is an answer).
#include <cstring>
#include <optional>
#include <utility>

#include <png.h>

#include <csetjmp>
#include <vector>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {
namespace {

void readFromSource(png_structp png, png_bytep into, png_size_t count) {
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (source->read(into, count) != count) png_error(png, "truncated");
}
void stopOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    int channels = 3;
};

// The size the header chunk declares, read before libpng reads on to the
// pixels: a file declaring a size beyond the caps is too large, whatever
// follows (or does not). Nothing when the file does not begin so; the
// source is back at its start.
std::optional<std::pair<std::uint32_t, std::uint32_t>> declaredSize(ByteSource& source) {
    unsigned char head[24] = {};
    std::size_t filled = 0;
    if (source.seek(0)) {
        while (filled < sizeof head) {
            const std::size_t count = source.read(head + filled, sizeof head - filled);
            if (count == 0) break;
            filled += count;
        }
    }
    if (!source.seek(0) || filled < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
    const auto bigEndian = [&](int at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    return std::pair(bigEndian(16), bigEndian(20));
}

// The header's size and interlacing; false when damaged.
bool readHeader(PngReader& reader, ByteSource& source, PngHeader& header) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_read_fn(reader.png, &source, readFromSource);
    png_read_info(reader.png, reader.info);
    header.width = png_get_image_width(reader.png, reader.info);
    header.height = png_get_image_height(reader.png, reader.info);
    header.interlaced = png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_ADAM7;
    return true;
}

// The conversions to 8-bit BGR(A) set, and libpng's own interlace handling
// when whole rows are wanted from an interlaced picture; false when damaged.
bool startRows(PngReader& reader, bool interlaceHandling, PngHeader& header) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_expand(reader.png);  // palette and low-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_set_bgr(reader.png);
    if (interlaceHandling) png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    header.channels = png_get_channels(reader.png, reader.info);
    return header.channels == 3 || header.channels == 4;
}

// Rows in file order, each handed to the reducer; `done` counts those of a
// picture not interlaced. An interlaced picture that is reduced gives its
// last pass only: every odd row, whole, which the reducer's boxes average
// as they would every row.
bool readReducedRows(PngReader& reader, const PngHeader& header, png_bytep row, RowReducer& reducer, png_uint_32& done) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    if (!header.interlaced) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            png_read_row(reader.png, row, nullptr);
            reducer.add(static_cast<int>(y), 0, row, static_cast<int>(header.width));
            done = y + 1;
        }
        return true;
    }
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        const png_uint_32 rows = PNG_PASS_ROWS(header.height, pass);
        if (rows == 0 || PNG_PASS_COLS(header.width, pass) == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(reader.png, row, nullptr);
            if (pass == PNG_INTERLACE_ADAM7_PASSES - 1) {
                reducer.add(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), 0, row, static_cast<int>(header.width));
            }
        }
    }
    return true;
}

// An interlaced picture read whole into `rows` (the target at full size,
// or a picture of one row, whose last pass is empty).
bool readWholeInterlaced(PngReader& reader, const PngHeader& header, png_bytep* rows) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) png_read_row(reader.png, rows[y], nullptr);
    }
    return true;
}

}  // namespace

Decoded decodePng(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate) {
    PngReader reader;
    if (reader.png == nullptr || reader.info == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the PNG image.");
    const auto declared = declaredSize(source);
    if (declared && declared->first > 0 && declared->second > 0 &&
        !withinStreamedCap(declared->first, declared->second, request.limits)) {
        return failure(PreviewErrorKind::tooLarge, overStreamedLimit("PNG image", declared->first, declared->second, request.limits));
    }
    PngHeader header;
    if (!readHeader(reader, source, header)) return failure(PreviewErrorKind::damaged, "The PNG image is damaged.");
    if (!withinStreamedCap(header.width, header.height, request.limits)) {
        return failure(PreviewErrorKind::tooLarge, overStreamedLimit("PNG image", header.width, header.height, request.limits));
    }
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    const int factor = reductionFactor(width, height, request);
    // Whole rows are needed from an interlaced picture at full size (into
    // the target itself) or one row high (whose last pass is empty).
    const bool wholeInterlaced =
        header.interlaced && (factor == 1 || PNG_PASS_ROWS(header.height, PNG_INTERLACE_ADAM7_PASSES - 1) == 0);
    if (!startRows(reader, wholeInterlaced, header)) return failure(PreviewErrorKind::damaged, "The PNG image is damaged.");
    const int outWidth = reducedSide(width, factor);
    const int outHeight = reducedSide(height, factor);
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, header.channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the PNG image.");
    RowReducer reducer(width, height, factor, header.channels, target);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(header.channels));
    bool read = false;
    if (wholeInterlaced) {
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            rows[static_cast<std::size_t>(y)] = factor == 1 ? target.data + target.stride * static_cast<std::size_t>(y) : row.data();
        }
        read = readWholeInterlaced(reader, header, rows.data());
        if (read && factor > 1) reducer.add(0, 0, row.data(), width);
    } else {
        png_uint_32 done = 0;
        read = readReducedRows(reader, header, row.data(), reducer, done);
        if (!read && done > 0) {
            // Cut short (or damaged) after some rows: those are drawn, the
            // rest grey, as image viewers show such a file.
            for (std::size_t at = 0; at < row.size(); ++at) {
                row[at] = header.channels == 4 && at % 4 == 3 ? 0xFF : 0x80;
            }
            for (png_uint_32 y = done; y < header.height; ++y) reducer.add(static_cast<int>(y), 0, row.data(), width);
            read = true;
        }
    }
    if (!read) return failure(PreviewErrorKind::damaged, "The PNG image is damaged or truncated.");
    reducer.finish();
    PreviewInfo info;
    info.format = PreviewFormat::png;
    info.width = outWidth;
    info.height = outHeight;
    info.channels = header.channels;
    return info;
}

}  // namespace tolvane::vision::preview
