/*
 * Shrinks streamed rows by box averaging. add sums each source pixel into the result cell it falls
 * in. Those sums sit in a ring of windowRows_ result rows of sums and counts. When a row lands
 * past the ring, or at finish, the oldest held rows are averaged into the target in order and
 * their slots cleared for reuse. At factor 1 nothing is held: pixels are copied straight into the
 * target. Rows must come forward, and finish must be called last.
 */
#include "vision/preview/row_reducer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvane::vision::preview {

// Example: 4000 x 3000 asked for longer 1000 and shorter 600 gives min(4000/1000, 3000/600) = 4,
// so 1000 x 750. A side smaller than asked gives 0, raised to 1.
int reductionFactor(int width, int height, const PreviewRequest& request) {
    if (width <= 0 || height <= 0) return 1;
    const int longer = std::max(width, height);
    const int shorter = std::min(width, height);
    // ceil(side / k) >= side / k >= wanted for every k up to side / wanted.
    int factor = std::numeric_limits<int>::max();
    if (request.longerSideAtLeast > 0) factor = std::min(factor, longer / request.longerSideAtLeast);
    if (request.shorterSideAtLeast > 0) factor = std::min(factor, shorter / request.shorterSideAtLeast);
    if (factor == std::numeric_limits<int>::max()) return 1;  // full size asked
    return std::max(factor, 1);
}

// A band of rowsInFlight source rows not aligned to the factor can touch (rowsInFlight - 1) /
// factor + 2 result rows. For a 256-row tile at factor 4 that is 65, so the ring holds 65.
RowReducer::RowReducer(int width, int height, int factor, int channels, PixelTarget target, int rowsInFlight)
    : width_(width),
      height_(height),
      factor_(std::max(factor, 1)),
      channels_(channels),
      target_(target),
      outWidth_(reducedSide(width, factor_)),
      outHeight_(reducedSide(height, factor_)),
      windowRows_((std::max(rowsInFlight, 1) - 1) / factor_ + 2) {
    // At factor 1 every pixel goes straight to the target.
    if (factor_ > 1) {
        sums_.assign(static_cast<std::size_t>(windowRows_) * outWidth_ * channels_, 0);
        counts_.assign(static_cast<std::size_t>(windowRows_) * outWidth_, 0);
    }
}

void RowReducer::add(int y, int x, const std::uint8_t* pixels, int count) {
    if (y < 0 || y >= height_ || x < 0 || x >= width_ || count <= 0) return;
    count = std::min(count, width_ - x);
    if (factor_ == 1) {
        std::memcpy(target_.data + target_.stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * channels_,
                    pixels, static_cast<std::size_t>(count) * channels_);
        return;
    }
    const int outRow = y / factor_;
    // A result row already written has had its slot reused, so late pixels for it are dropped. A
    // row past the ring first writes out the oldest rows until it fits.
    if (outRow < firstHeld_) return;
    if (outRow >= firstHeld_ + windowRows_) flushUpTo(outRow - windowRows_ + 1);
    const std::size_t slot = static_cast<std::size_t>(outRow % windowRows_) * outWidth_;
    // Splits the run at box edges. From x = 5 at factor 4 with count 10, it adds 3 pixels to
    // column 1, 4 to column 2 and 3 to column 3.
    for (int i = 0; i < count;) {
        const int outColumn = (x + i) / factor_;
        // The source pixels of this row that fall in one box of the result.
        const int run = std::min(count - i, (outColumn + 1) * factor_ - (x + i));
        std::uint64_t* sum = sums_.data() + (slot + outColumn) * channels_;
        const std::uint8_t* in = pixels + static_cast<std::size_t>(i) * channels_;
        for (int p = 0; p < run; ++p, in += channels_) {
            for (int c = 0; c < channels_; ++c) sum[c] += in[c];
        }
        counts_[slot + outColumn] += static_cast<std::uint64_t>(run);
        i += run;
    }
}

void RowReducer::finish() {
    if (factor_ > 1) flushUpTo(outHeight_);
}

void RowReducer::flushUpTo(int outRow) {
    outRow = std::min(outRow, outHeight_);
    for (; firstHeld_ < outRow; ++firstHeld_) writeRow(firstHeld_);
}

void RowReducer::writeRow(int outRow) {
    const std::size_t slot = static_cast<std::size_t>(outRow % windowRows_) * outWidth_;
    std::uint8_t* out = target_.data + target_.stride * static_cast<std::size_t>(outRow);
    const std::uint8_t* above = outRow > 0 ? out - target_.stride : nullptr;
    for (int column = 0; column < outWidth_; ++column) {
        std::uint64_t* sum = sums_.data() + (slot + column) * channels_;
        const std::uint64_t count = counts_[slot + column];
        std::uint8_t* pixel = out + static_cast<std::size_t>(column) * channels_;
        for (int c = 0; c < channels_; ++c) {
            // Rounded mean over the pixels actually counted, so edge boxes narrower than the
            // factor average only what they hold. An empty box copies the pixel above, already
            // written because rows go out in order; on the top row it is 0.
            if (count > 0) {
                pixel[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            } else {
                pixel[c] = above != nullptr ? above[static_cast<std::size_t>(column) * channels_ + c] : 0;
            }
            // Clears the slot for the result row windowRows_ further on, which reuses it.
            sum[c] = 0;
        }
        counts_[slot + column] = 0;
    }
}

}  // namespace tolvane::vision::preview
