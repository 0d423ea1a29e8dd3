// A GIF's first frame through giflib, read record by record so the frames
// after it are never decoded. The frame is laid on the logical screen,
// transparent where it does not cover it or names its transparent index.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision::preview {
namespace {

struct MemoryInput {
    std::string_view bytes;
    std::size_t at = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(length, 0)), input->bytes.size() - input->at);
    std::memcpy(buffer, input->bytes.data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

PreviewError damagedGif() { return failure(PreviewErrorKind::damaged, "The GIF image is damaged or truncated."); }

}  // namespace

Decoded decodeGif(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    MemoryInput input{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, readFromMemory, &error));
    if (!gif) return damagedGif();
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    if (!withinCap(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)),
                   request.limits.maxWholeSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, "The GIF image is too large to decode.");
    }
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return damagedGif();
        if (record == TERMINATE_RECORD_TYPE) return damagedGif();  // no frame at all
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) return damagedGif();
            if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
            }
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) return damagedGif();
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return damagedGif();
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > 65535 || frame.Height > 65535) {
            return damagedGif();
        }
        const PixelTarget target = allocateChecked(allocate, width, height, 4);
        if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the GIF image.");
        for (int y = 0; y < height; ++y) std::memset(target.data + target.stride * y, 0, static_cast<std::size_t>(width) * 4);
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        // Interlaced frames store rows in four passes.
        static constexpr int passStart[] = {0, 4, 2, 1};
        static constexpr int passStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (int row = frame.Interlace ? passStart[pass] : 0; row < frame.Height; row += frame.Interlace ? passStep[pass] : 1) {
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return damagedGif();
                const int y = frame.Top + row;
                if (y < 0 || y >= height) continue;
                std::uint8_t* out = target.data + target.stride * static_cast<std::size_t>(y);
                for (int column = 0; column < frame.Width; ++column) {
                    const int x = frame.Left + column;
                    const int index = line[static_cast<std::size_t>(column)];
                    if (x < 0 || x >= width || index == transparent || index >= colours->ColorCount) continue;
                    const GifColorType& colour = colours->Colors[index];
                    std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 4;
                    pixel[0] = colour.Blue;
                    pixel[1] = colour.Green;
                    pixel[2] = colour.Red;
                    pixel[3] = 255;
                }
            }
        }
        PreviewInfo info;
        info.format = PreviewFormat::gif;
        info.width = width;
        info.height = height;
        info.channels = 4;
        return info;
    }
}

}  // namespace tolvane::vision::preview
