// A GIF's first frame through giflib, read record by record from the file
// so the frames after it are never decoded. The frame is laid on the
// logical screen, transparent where it does not cover it or names its
// transparent index, and each line is averaged into the asked size as it
// comes (an interlaced frame that is reduced gives its last pass, every
// other line): only the result and one line are held.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {
namespace {

// giflib's read callback: UserData is the ByteSource given to DGifOpen. A negative length reads
// nothing, and fewer bytes than asked come back at the end of the file.
int readFromSource(GifFileType* gif, GifByteType* buffer, int length) {
    auto* source = static_cast<ByteSource*>(gif->UserData);
    return static_cast<int>(source->read(buffer, static_cast<std::size_t>(std::max(length, 0))));
}

// The deleter closes the file on every early return; giflib's close error is not looked at.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

PreviewError damagedGif() { return failure(PreviewErrorKind::damaged, "The GIF image is damaged or truncated."); }

// One line of the frame laid into a transparent line of the screen.
void layLine(const std::vector<GifPixelType>& line, const GifImageDesc& frame, const ColorMapObject& colours,
             int transparent, std::uint8_t* out, int screenWidth) {
    // The line starts transparent black, so columns the frame does not cover keep alpha 0.
    std::memset(out, 0, static_cast<std::size_t>(screenWidth) * 4);
    for (int column = 0; column < frame.Width; ++column) {
        const int x = frame.Left + column;
        const int index = line[static_cast<std::size_t>(column)];
        // Columns clipped off the screen, the transparent index and indices past the colour map
        // stay transparent.
        if (x < 0 || x >= screenWidth || index == transparent || index >= colours.ColorCount) continue;
        const GifColorType& colour = colours.Colors[index];
        std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 4;
        // Written as blue, green, red, alpha.
        pixel[0] = colour.Blue;
        pixel[1] = colour.Green;
        pixel[2] = colour.Red;
        pixel[3] = 255;
    }
}

}  // namespace

Decoded decodeGif(ByteSource& source, const PreviewRequest& request, const PixelAllocator& allocate) {
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, readFromSource, &error));
    if (!gif) return damagedGif();
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    // Negative screen sides count as 0 for the size check.
    if (!withinStreamedCap(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)),
                           request.limits)) {
        return failure(PreviewErrorKind::tooLarge, overStreamedLimit("GIF image", static_cast<std::uint64_t>(std::max(width, 0)),
                                                                     static_cast<std::uint64_t>(std::max(height, 0)), request.limits));
    }
    // Taken from the last graphics control extension read before the first image.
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
                // extension[0] is the block's length byte; its data follows.
                if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
            }
            // The extension's remaining sub-blocks are read until none is left, so the next record
            // type is read from the right place.
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) return damagedGif();
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return damagedGif();
        const GifImageDesc frame = gif->Image;
        // The frame's own colour map wins over the screen's; with neither, the file is damaged.
        const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Width > 65535 || frame.Height > 65535 ||
            frame.Left < 0 || frame.Top < 0) {
            return damagedGif();
        }
        const int factor = reductionFactor(width, height, request);
        const int outWidth = reducedSide(width, factor);
        const int outHeight = reducedSide(height, factor);
        // The target has the reduced size, and a failed allocation is reported as too large.
        const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, 4);
        if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "No memory for the GIF image.");
        RowReducer reducer(width, height, factor, 4, target);
        // One frame line from giflib and one screen-wide line are all the scratch memory held.
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        std::vector<std::uint8_t> screenLine(static_cast<std::size_t>(width) * 4, 0);
        const int frameEnd = std::min(height, frame.Top + frame.Height);
        // The screen line is cleared here because layLine may have left the frame's pixels in it.
        const auto clearLines = [&](int from, int to) {
            std::fill(screenLine.begin(), screenLine.end(), std::uint8_t{0});
            for (int y = from; y < to; ++y) reducer.add(y, 0, screenLine.data(), width);
        };
        // The screen rows above the frame go in as transparent lines.
        clearLines(0, std::min(frame.Top, height));
        if (!frame.Interlace) {
            for (int row = 0; row < frame.Height; ++row) {
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return damagedGif();
                // Rows past the screen's bottom are still decoded, but dropped.
                if (frame.Top + row >= height) continue;
                layLine(line, frame, *colours, transparent, screenLine.data(), width);
                reducer.add(frame.Top + row, 0, screenLine.data(), width);
            }
        } else {
            // Interlaced frames store lines in four passes. At full size each
            // goes straight to its row of the target; reduced, only the last
            // pass that has lines is kept.
            static constexpr int passStart[] = {0, 4, 2, 1};
            static constexpr int passStep[] = {8, 8, 4, 2};
            // A frame one line high has lines only in pass 0; from two lines up, pass 3 (odd rows)
            // has lines, so it is kept. At height 2, pass 0 gives row 0 and pass 3 gives row 1.
            const int keptPass = frame.Height >= 2 ? 3 : 0;
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = passStart[pass]; row < frame.Height; row += passStep[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return damagedGif();
                    const int y = frame.Top + row;
                    // Lines of the other passes are still read, so the decoder moves through the
                    // frame.
                    if (y >= height || (factor > 1 && pass != keptPass)) continue;
                    // At full size, lines arrive out of order, so each is written straight into
                    // its target row; reduced, each goes through the screen line to the reducer.
                    std::uint8_t* out = factor == 1 ? target.data + target.stride * static_cast<std::size_t>(y) : screenLine.data();
                    layLine(line, frame, *colours, transparent, out, width);
                    if (factor > 1) reducer.add(y, 0, screenLine.data(), width);
                }
            }
        }
        // The rows below the frame go in as transparent lines. When the frame starts below the
        // screen, max gives a start past height and nothing is added.
        clearLines(std::max(frameEnd, frame.Top), height);
        // Flushes what the reducer still holds into the target.
        reducer.finish();
        PreviewInfo info;
        info.format = PreviewFormat::gif;
        info.width = outWidth;
        info.height = outHeight;
        info.channels = 4;
        // Returns after the first frame, so the frames after it are never read.
        return info;
    }
}

}  // namespace tolvane::vision::preview
