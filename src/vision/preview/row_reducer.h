#pragma once
// Shrinking a picture while its rows stream out of a decoder (PNG, TIFF,
// GIF), so that only the reduced picture and a few rows of sums are ever in
// memory, whatever the picture's size. Each pixel of the result is the
// average of the whole box of `factor` x `factor` source pixels it covers.
// Internal to the preview target.

#include <cstdint>
#include <vector>

#include "vision/preview/image_preview.h"

namespace tolvane::vision::preview {

// The largest whole factor by which `width` x `height` can shrink and still
// reach what `request` asks; 1 when it asks for nothing or for more.
int reductionFactor(int width, int height, const PreviewRequest& request);

inline int reducedSide(int side, int factor) { return (side + factor - 1) / factor; }

class RowReducer {
public:
    // `target` holds reducedSide(width) x reducedSide(height) pixels of
    // `channels` bytes; `rowsInFlight` is how many source rows may be under
    // way at once (a TIFF tile's height), 1 for a decoder that goes row by row.
    RowReducer(int width, int height, int factor, int channels, PixelTarget target, int rowsInFlight = 1);

    // `count` pixels of source row `y` from column `x`, in the target's
    // channel order. Rows go forward; a row behind those written is ignored.
    void add(int y, int x, const std::uint8_t* pixels, int count);

    // Writes the rows still held. A row of the result no source pixel
    // reached (a sampled, interlaced source) repeats the one above it.
    void finish();

private:
    void flushUpTo(int outRow);  // writes every held row before `outRow`
    void writeRow(int outRow);

    int width_;
    int height_;
    int factor_;
    int channels_;
    PixelTarget target_;
    int outWidth_;
    int outHeight_;
    int windowRows_;
    int firstHeld_ = 0;  // the first row of the result not yet written
    std::vector<std::uint64_t> sums_;    // windowRows_ x outWidth_ x channels_
    std::vector<std::uint64_t> counts_;  // windowRows_ x outWidth_
};

}  // namespace tolvane::vision::preview
