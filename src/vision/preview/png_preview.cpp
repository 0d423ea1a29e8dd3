// PNG through libpng's row reader, from the file as it decodes: every row,
// of any bit depth, palette or grey, is turned into 8-bit BGR(A) and
// averaged into the asked size at once, so a 100-megapixel screenshot or
// scan costs its reduced picture and one row, never its whole pixels.
//
// libpng reports errors by longjmp: the functions that call it hold no
// object with a destructor between setjmp and the call, and its messages
// are not printed (a damaged file is an answer).
#include <cstdint>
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

constexpr std::size_t kDataReadBytes = 1024;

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
    // Compressed data in small reads: a file cut short loses at most one
    // read of what it holds (libpng's own are 8 KiB, a small file's whole
    // first pass).
    png_set_compression_buffer_size(reader.png, kDataReadBytes);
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

// The first of an interlaced picture's seven passes, one pixel of each
// 8x8 block, kept as it is read: a picture cut short in a later pass is
// drawn from it, coarse but whole, as image viewers draw such a file.
struct FirstPass {
    std::vector<png_byte> pixels;
    std::size_t rowBytes = 0;
    png_uint_32 rows = 0;  // read so far
};

// Rows in file order, each handed to the reducer; `done` counts those of a
// picture not interlaced, or of an interlaced one's last pass. An
// interlaced picture that is reduced gives its last pass only: every odd
// row, whole, which the reducer's boxes average as they would every row.
bool readReducedRows(PngReader& reader, const PngHeader& header, png_bytep row, RowReducer& reducer, png_uint_32& done,
                     FirstPass& first) {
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
            if (pass == 0) {
                std::memcpy(first.pixels.data() + first.rowBytes * r, row, first.rowBytes);
                first.rows = r + 1;
            }
            if (pass == PNG_INTERLACE_ADAM7_PASSES - 1) {
                reducer.add(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), 0, row, static_cast<int>(header.width));
                done = r + 1;
            }
        }
    }
    return true;
}

// Fills `row` with the grey the part of a picture past its cut is drawn in.
void greyRow(std::vector<png_byte>& row, int channels) {
    for (std::size_t at = 0; at < row.size(); ++at) row[at] = channels == 4 && at % 4 == 3 ? 0xFF : 0x80;
}

// The last pass's rows from `done` on, of an interlaced picture cut short:
// each pixel its block's first-pass pixel, grey below the first pass's rows.
void addFromFirstPass(const PngHeader& header, const FirstPass& first, png_uint_32 done, std::vector<png_byte>& row,
                      RowReducer& reducer) {
    const auto channels = static_cast<std::size_t>(header.channels);
    const int last = PNG_INTERLACE_ADAM7_PASSES - 1;
    for (png_uint_32 r = done; r < PNG_PASS_ROWS(header.height, last); ++r) {
        const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(r, last);
        if (y / 8 >= first.rows) {
            greyRow(row, header.channels);
        } else {
            const png_byte* block = first.pixels.data() + first.rowBytes * (y / 8);
            for (std::size_t x = 0; x < header.width; ++x) std::memcpy(&row[x * channels], block + (x / 8) * channels, channels);
        }
        reducer.add(static_cast<int>(y), 0, row.data(), static_cast<int>(header.width));
    }
}

// An interlaced picture read whole into `rows` (the target at full size,
// or a picture of one row, whose last pass is empty), each pass drawn over
// the blocks the later ones refine: a picture cut short keeps its passes
// so far, coarse but whole. `done` counts the rows read.
bool readWholeInterlaced(PngReader& reader, const PngHeader& header, png_bytep* rows, std::uint64_t& done) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            png_read_row(reader.png, nullptr, rows[y]);
            ++done;
        }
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
        // Grey where a cut in the first pass leaves rows undrawn.
        greyRow(row, header.channels);
        for (int y = 0; y < height; ++y) std::memcpy(rows[static_cast<std::size_t>(y)], row.data(), row.size());
        std::uint64_t done = 0;
        read = readWholeInterlaced(reader, header, rows.data(), done) || done > 0;
        if (read && factor > 1) reducer.add(0, 0, row.data(), width);
    } else {
        png_uint_32 done = 0;
        FirstPass first;
        if (header.interlaced) {
            first.rowBytes = static_cast<std::size_t>(PNG_PASS_COLS(header.width, 0)) * static_cast<std::size_t>(header.channels);
            first.pixels.resize(first.rowBytes * PNG_PASS_ROWS(header.height, 0));
        }
        read = readReducedRows(reader, header, row.data(), reducer, done, first);
        if (!read && header.interlaced && first.rows > 0) {
            addFromFirstPass(header, first, done, row, reducer);
            read = true;
        } else if (!read && done > 0) {
            // Cut short (or damaged) after some rows: those are drawn, the
            // rest grey, as image viewers show such a file.
            greyRow(row, header.channels);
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
