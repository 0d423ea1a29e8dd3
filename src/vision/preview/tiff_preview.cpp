// TIFF through libtiff's RGBA reader (any photometric, bit depth and
// compression it knows), read from the file one strip or one tile at a
// time and averaged into the asked size as it goes: a 100-megapixel scan
// costs its reduced picture and one strip or tile, never its whole pixels.
// libtiff cuts an uncompressed picture stored as one strip into strips of
// a few kilobytes when it opens it; a compressed one stored as one strip
// beyond `kMostPixelsAtOnce` (a scanner's Deflate or LZW picture in one
// piece) is read a line at a time, libtiff decoding the strip as it goes,
// when its samples are grey, RGB or a palette of whole bytes (bilevel
// too), interleaved. Other layouts with strips or tiles beyond that are
// refused. Its messages are silenced: a damaged file is an answer, not
// something to print.
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {
namespace {

// One strip or tile in RGBA: 64 MiB.
constexpr std::uint64_t kMostPixelsAtOnce = 16u << 20;

ByteSource& sourceOf(thandle_t handle) { return *static_cast<ByteSource*>(handle); }

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(sourceOf(handle).read(buffer, static_cast<std::size_t>(size)));
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    ByteSource& source = sourceOf(handle);
    const toff_t base = whence == SEEK_CUR ? source.position() : whence == SEEK_END ? source.size() : 0;
    if (!source.seek(base + offset)) return static_cast<toff_t>(-1);
    return source.position();
}
int closeNothing(thandle_t) { return 0; }
toff_t sizeOfSource(thandle_t handle) { return sourceOf(handle).size(); }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

void silenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff's rasters stand bottom up: the band's row `i` from its top is
// raster row `rasterRows - 1 - i`. Each row turned into BGRA for the reducer.
void addBand(const std::vector<std::uint32_t>& raster, std::uint32_t rasterWidth, std::uint32_t rasterRows,
             std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows, std::vector<std::uint8_t>& line,
             RowReducer& reducer) {
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint32_t* in = raster.data() + static_cast<std::size_t>(rasterRows - 1 - i) * rasterWidth;
        std::uint8_t* out = line.data();
        for (std::uint32_t column = 0; column < columns; ++column, out += 4) {
            out[0] = static_cast<std::uint8_t>(TIFFGetB(in[column]));
            out[1] = static_cast<std::uint8_t>(TIFFGetG(in[column]));
            out[2] = static_cast<std::uint8_t>(TIFFGetR(in[column]));
            out[3] = static_cast<std::uint8_t>(TIFFGetA(in[column]));
        }
        reducer.add(static_cast<int>(y + i), static_cast<int>(x), line.data(), static_cast<int>(columns));
    }
}

PreviewError damagedTiff() { return failure(PreviewErrorKind::damaged, "The TIFF image is damaged or truncated."); }
PreviewError oversizedPieces() {
    return failure(PreviewErrorKind::tooLarge,
                   overPixelLimit("TIFF image storing one tile or strip", kMostPixelsAtOnce));
}

// How a strip's lines are laid out, for the formats read a line at a time.
struct LineLayout {
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int colours = 1;           // samples before any extra ones
    int alpha = -1;            // the sample of alpha, if any
    bool associated = false;   // alpha premultiplied into the colours
    const std::uint16_t* palette[3] = {nullptr, nullptr, nullptr};
};

// The layout when lines can be turned into BGRA here; nothing otherwise.
std::optional<LineLayout> lineLayout(TIFF* tiff) {
    LineLayout layout;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) return std::nullopt;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return std::nullopt;
    switch (layout.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            if (layout.bits != 1 && layout.bits != 8 && layout.bits != 16) return std::nullopt;
            break;
        case PHOTOMETRIC_RGB:
            if (layout.bits != 8 && layout.bits != 16) return std::nullopt;
            layout.colours = 3;
            break;
        case PHOTOMETRIC_PALETTE:
            if (layout.bits != 8 || !TIFFGetField(tiff, TIFFTAG_COLORMAP, &layout.palette[0], &layout.palette[1],
                                                  &layout.palette[2])) {
                return std::nullopt;
            }
            break;
        default: return std::nullopt;
    }
    if (layout.samples < layout.colours || layout.samples > 8 || (layout.bits == 1 && layout.samples != 1)) {
        return std::nullopt;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (layout.samples > layout.colours && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
        extraCount > 0 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = layout.colours;
        layout.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return layout;
}

// Sample `index` of a line as 8 bits.
inline std::uint8_t sampleAt(const LineLayout& layout, const std::uint8_t* line, std::size_t index) {
    if (layout.bits == 8) return line[index];
    if (layout.bits == 16) return static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(line)[index] >> 8);
    return (line[index / 8] >> (7 - index % 8)) & 1 ? 255 : 0;  // bilevel
}

void lineToBgra(const LineLayout& layout, const std::uint8_t* line, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        const std::size_t first = static_cast<std::size_t>(x) * layout.samples;
        std::uint8_t red = 0;
        std::uint8_t green = 0;
        std::uint8_t blue = 0;
        if (layout.photometric == PHOTOMETRIC_RGB) {
            red = sampleAt(layout, line, first);
            green = sampleAt(layout, line, first + 1);
            blue = sampleAt(layout, line, first + 2);
        } else if (layout.photometric == PHOTOMETRIC_PALETTE) {
            const std::uint8_t entry = line[first];
            red = static_cast<std::uint8_t>(layout.palette[0][entry] >> 8);
            green = static_cast<std::uint8_t>(layout.palette[1][entry] >> 8);
            blue = static_cast<std::uint8_t>(layout.palette[2][entry] >> 8);
        } else {
            const std::uint8_t grey = sampleAt(layout, line, first);
            red = green = blue = layout.photometric == PHOTOMETRIC_MINISWHITE ? 255 - grey : grey;
        }
        std::uint8_t alpha = 255;
        if (layout.alpha >= 0) {
            alpha = sampleAt(layout, line, first + static_cast<std::size_t>(layout.alpha));
            if (layout.associated && alpha > 0 && alpha < 255) {
                const auto straight = [alpha](std::uint8_t c) {
                    return static_cast<std::uint8_t>(std::min(255, c * 255 / alpha));
                };
                red = straight(red);
                green = straight(green);
                blue = straight(blue);
            }
        }
        out[0] = blue;
        out[1] = green;
        out[2] = red;
        out[3] = alpha;
    }
}

// What a TIFF read into the caller's buffer came to: BGRA at the reduced size.
PreviewInfo readInfo(int width, int height) {
    PreviewInfo info;
    info.format = PreviewFormat::tiff;
    info.width = width;
    info.height = height;
    info.channels = 4;
    return info;
}

}  // namespace

Decoded decodeTiff(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate) {
    silenceLibtiff();
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("preview", "rm", &source, readSource, writeNothing, seekSource,
                                                          closeNothing, sizeOfSource, mapNothing, unmapNothing));
    if (!tiff) return failure(PreviewErrorKind::damaged, "The TIFF image is damaged.");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
        return failure(PreviewErrorKind::damaged, "The TIFF image's size is unknown.");
    }
    if (!withinStreamedCap(width, height, request.limits)) {
        return failure(PreviewErrorKind::tooLarge, overStreamedLimit("TIFF image", width, height, request.limits));
    }
    const bool tiled = TIFFIsTiled(tiff.get()) != 0;
    std::uint32_t pieceWidth = width;
    std::uint32_t pieceRows = 0;
    if (tiled) {
        if (!TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &pieceWidth) || !TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &pieceRows)) {
            return damagedTiff();
        }
    } else {
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &pieceRows);
        pieceRows = std::min(pieceRows, height);
    }
    if (pieceWidth == 0 || pieceRows == 0) return damagedTiff();
    std::optional<LineLayout> byLines;
    if (static_cast<std::uint64_t>(pieceWidth) * pieceRows > kMostPixelsAtOnce) {
        // One strip, read a line at a time when its samples allow.
        if (tiled || TIFFNumberOfStrips(tiff.get()) != 1 || !(byLines = lineLayout(tiff.get()))) return oversizedPieces();
    }

    const int factor = reductionFactor(static_cast<int>(width), static_cast<int>(height), request);
    const int outWidth = reducedSide(static_cast<int>(width), factor);
    const int outHeight = reducedSide(static_cast<int>(height), factor);
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, 4);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the TIFF image.");
    if (byLines) {
        RowReducer reducer(static_cast<int>(width), static_cast<int>(height), factor, 4, target);
        const tmsize_t lineBytes = TIFFScanlineSize(tiff.get());
        if (lineBytes <= 0) return damagedTiff();
        // A line's samples, checked against what its layout needs.
        const std::uint64_t needed = (static_cast<std::uint64_t>(width) * byLines->samples * byLines->bits + 7) / 8;
        if (static_cast<std::uint64_t>(lineBytes) < needed) return damagedTiff();
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(lineBytes));
        std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), samples.data(), y, 0) != 1) return damagedTiff();
            lineToBgra(*byLines, samples.data(), width, line.data());
            reducer.add(static_cast<int>(y), 0, line.data(), static_cast<int>(width));
        }
        reducer.finish();
        return readInfo(outWidth, outHeight);
    }
    RowReducer reducer(static_cast<int>(width), static_cast<int>(height), factor, 4, target, static_cast<int>(pieceRows));
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(pieceWidth) * pieceRows);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::min(pieceWidth, width)) * 4);
    for (std::uint32_t y = 0; y < height; y += pieceRows) {
        const std::uint32_t rows = std::min(pieceRows, height - y);
        if (!tiled) {
            if (!TIFFReadRGBAStrip(tiff.get(), y, raster.data())) return damagedTiff();
            addBand(raster, width, rows, 0, y, width, rows, line, reducer);
            continue;
        }
        for (std::uint32_t x = 0; x < width; x += pieceWidth) {
            // A tile at the picture's edge is laid in the full tile's raster.
            if (!TIFFReadRGBATile(tiff.get(), x, y, raster.data())) return damagedTiff();
            addBand(raster, pieceWidth, pieceRows, x, y, std::min(pieceWidth, width - x), rows, line, reducer);
        }
    }
    reducer.finish();
    return readInfo(outWidth, outHeight);
}

}  // namespace tolvane::vision::preview
