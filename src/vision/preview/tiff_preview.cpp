// TIFF through libtiff's RGBA reader (any photometric, bit depth and
// compression it knows), from memory. Its messages are silenced: a damaged
// file is an answer, not something to print.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {
namespace {

struct MemoryFile {
    std::string_view bytes;
    toff_t at = 0;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->at >= file->bytes.size()) return 0;
    const auto count = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->at);
    std::memcpy(buffer, file->bytes.data() + file->at, count);
    file->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    file->at = base + offset;
    return file->at;
}
int closeNothing(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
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

}  // namespace

Decoded decodeTiff(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    silenceLibtiff();
    MemoryFile file{bytes};
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("preview", "rm", &file, readMemory, writeNothing, seekMemory,
                                                          closeNothing, sizeOfMemory, mapNothing, unmapNothing));
    if (!tiff) return failure(PreviewErrorKind::damaged, "The TIFF image is damaged.");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
        return failure(PreviewErrorKind::damaged, "The TIFF image's size is unknown.");
    }
    if (!withinCap(width, height, request.limits.maxWholeSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, "The TIFF image is too large to decode.");
    }
    // libtiff's RGBA raster, converted row by row into the caller's buffer.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        return failure(PreviewErrorKind::damaged, "The TIFF image is damaged or truncated.");
    }
    const PixelTarget target = allocateChecked(allocate, static_cast<int>(width), static_cast<int>(height), 4);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the TIFF image.");
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = target.data + target.stride * y;
        const std::uint32_t* in = raster.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            out[0] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
            out[1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
            out[2] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
            out[3] = static_cast<std::uint8_t>(TIFFGetA(in[x]));
        }
    }
    PreviewInfo info;
    info.format = PreviewFormat::tiff;
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.channels = 4;
    return info;
}

}  // namespace tolvane::vision::preview
