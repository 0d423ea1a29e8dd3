// WebP through libwebp's advanced decoder, scaled while it decodes to the
// asked size and written as BGR(A) straight into the caller's buffer. An
// animated one is pictured by its first frame, which libwebp's animation
// decoder composes on the whole canvas (its frames may cover only part of
// it), then averaged down into the caller's buffer.
#include <algorithm>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "vision/preview/preview_decoders.h"
#include "vision/preview/row_reducer.h"

namespace tolvane::vision::preview {

namespace {

// Both decode paths build their answer here, and they pass the reduced size actually written to
// the caller's buffer, not the source's size.
PreviewInfo webpInfo(int width, int height, int channels) {
    PreviewInfo info;
    info.format = PreviewFormat::webp;
    info.width = width;
    info.height = height;
    info.channels = channels;
    return info;
}

// Lets the unique_ptr in decodeFirstFrame release the animation decoder on each of its early
// failure returns as well as on success.
struct AnimDecoderCloser {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame of an animation, composed on its canvas (straight BGRA),
// reduced into the caller's buffer.
Decoded decodeFirstFrame(std::string_view bytes, bool alpha, const PreviewRequest& request, const PixelAllocator& allocate) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return failure(PreviewErrorKind::damaged, "The WebP decoder cannot start.");
    // BGRA gives four bytes per canvas pixel, which the row offsets below rely on; use_threads 0
    // keeps the decode on the calling thread.
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    // WebPData only points at the caller's bytes, so `bytes` must stay alive while `decoder`
    // exists; both end with this function.
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return failure(PreviewErrorKind::damaged, "The animated WebP image is damaged or truncated.");
    WebPAnimInfo animation;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &animation)) {
        return failure(PreviewErrorKind::damaged, "The animated WebP image is damaged or truncated.");
    }
    const auto width = static_cast<int>(animation.canvas_width);
    const auto height = static_cast<int>(animation.canvas_height);
    // The canvas size is checked twice: against the streamed cap, then against the HEIF
    // whole-picture cap, because the composed canvas is held in memory in full.
    if (!withinStreamedCap(animation.canvas_width, animation.canvas_height, request.limits)) {
        return failure(PreviewErrorKind::tooLarge,
                       overStreamedLimit("WebP image", animation.canvas_width, animation.canvas_height, request.limits));
    }
    // The canvas is decoded whole, as a HEIF is.
    if (!withinCap(animation.canvas_width, animation.canvas_height, request.limits.maxHeifSourcePixels)) {
        return failure(PreviewErrorKind::tooLarge, overPixelLimit("moving WebP image", request.limits.maxHeifSourcePixels));
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // Only the first frame is taken. An animation with no frame, or one whose first frame cannot
    // be composed, counts as damaged. The canvas belongs to the decoder and stays valid until the
    // decoder is deleted at return.
    if (!WebPAnimDecoderHasMoreFrames(decoder.get()) || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) ||
        canvas == nullptr) {
        return failure(PreviewErrorKind::damaged, "The animated WebP image is damaged or truncated.");
    }
    const int channels = alpha ? 4 : 3;
    const int factor = reductionFactor(width, height, request);
    const PixelTarget target = allocateChecked(allocate, reducedSide(width, factor), reducedSide(height, factor), channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "Too large to picture: no memory was left for it.");
    RowReducer reducer(width, height, factor, channels, target);
    // With alpha, canvas rows are passed through as they are, so no buffer is needed. Without it,
    // each row is repacked to drop the alpha byte: a canvas 3 pixels wide has 12-byte rows that
    // become 9 bytes here.
    std::vector<std::uint8_t> row(alpha ? 0 : static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        if (!alpha) {
            for (int x = 0; x < width; ++x) std::copy_n(source + x * 4, 3, row.data() + x * 3);
            source = row.data();
        }
        reducer.add(y, 0, source, width);
    }
    // finish is called once, after every row from 0 to height−1 has been added in order.
    reducer.finish();
    return webpInfo(reducedSide(width, factor), reducedSide(height, factor), channels);
}

}  // namespace

Decoded decodeWebp(std::string_view bytes, const PreviewRequest& request, const PixelAllocator& allocate) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return failure(PreviewErrorKind::damaged, "The WebP decoder cannot start.");
    // The header probe alone gives the size, alpha and animation flags, before any pixel is
    // decoded or memory is taken.
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) {
        return failure(PreviewErrorKind::damaged, "The WebP image is damaged.");
    }
    if (config.input.has_animation) return decodeFirstFrame(bytes, config.input.has_alpha != 0, request, allocate);
    const int width = config.input.width;
    const int height = config.input.height;
    // Negative sizes are clamped to 0 before widening, so a width of −1 becomes 0 rather than
    // wrapping to 2^64−1.
    if (!withinStreamedCap(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)),
                           request.limits)) {
        return failure(PreviewErrorKind::tooLarge, overStreamedLimit("WebP image", static_cast<std::uint64_t>(std::max(width, 0)),
                                                                     static_cast<std::uint64_t>(std::max(height, 0)), request.limits));
    }
    const int factor = reductionFactor(width, height, request);
    const int outWidth = reducedSide(width, factor);
    const int outHeight = reducedSide(height, factor);
    const int channels = config.input.has_alpha ? 4 : 3;
    const PixelTarget target = allocateChecked(allocate, outWidth, outHeight, channels);
    if (target.data == nullptr) return failure(PreviewErrorKind::tooLarge, "Too large to picture: no memory was left for it.");
    // At factor 1 libwebp decodes at full size. Above it, libwebp scales while decoding to exactly
    // outWidth × outHeight, the size the target was allocated for.
    if (factor > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = outWidth;
        config.options.scaled_height = outHeight;
    }
    // The output colour space must match `channels` from above, or the bytes per pixel would
    // disagree with the target's stride.
    config.output.colorspace = config.input.has_alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    // The external buffer is described by its row stride and its total size (stride × outHeight),
    // so libwebp writes no byte past the caller's target.
    config.output.u.RGBA.rgba = target.data;
    config.output.u.RGBA.stride = static_cast<int>(target.stride);
    config.output.u.RGBA.size = target.stride * static_cast<std::size_t>(outHeight);
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);  // external memory: frees only libwebp's own
    if (status != VP8_STATUS_OK) return failure(PreviewErrorKind::damaged, "The WebP image is damaged or truncated.");
    return webpInfo(outWidth, outHeight, channels);
}

}  // namespace tolvane::vision::preview
