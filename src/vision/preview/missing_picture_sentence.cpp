// What a tile without a picture says: the decoder's own sentence for a
// picture too large (with the limit it is over) or of a kind this machine
// cannot picture, a plain one for the rest.
#include <cmath>

#include <fmt/format.h>

#include "vision/preview/preview_decoders.h"

namespace tolvane::vision {
namespace preview {
namespace {

// Megapixels as a person counts them: whole ones, or one decimal.
std::string megapixels(std::uint64_t pixels) {
    const double millions = static_cast<double>(pixels) / 1e6;
    if (std::fmod(millions, 1.0) == 0) return fmt::format("{:.0f}", millions);
    return fmt::format("{:.1f}", millions);
}

}  // namespace

std::string overPixelLimit(std::string_view kind, std::uint64_t limitPixels) {
    return fmt::format("Too large to picture: a {} over {} megapixels.", kind, megapixels(limitPixels));
}

std::string overStreamedLimit(std::string_view kind, std::uint64_t width, std::uint64_t height, const PreviewLimits& limits) {
    if (width > limits.maxStreamedSide || height > limits.maxStreamedSide) {
        return fmt::format("Too large to picture: a {} over {} pixels a side.", kind, limits.maxStreamedSide);
    }
    return overPixelLimit(kind, limits.maxStreamedSourcePixels);
}

std::string overFileLimit(std::uintmax_t limitBytes) {
    return fmt::format("Too large to picture: a file of this kind over {} MB.", limitBytes / (1024 * 1024));
}

std::string missingVideoPictureSentence(bool cutShort) {
    return cutShort ? "Cut short: no picture can be made of it." : "The video thumbnailer on this computer made no picture of it.";
}

}  // namespace preview

namespace {
constexpr std::string_view kTooLarge = "Too large to picture";
constexpr std::string_view kKindOf = "A kind of ";
}  // namespace

std::string missingPictureSentence(const PreviewError& error) {
    switch (error.kind) {
        // The decoders' own sentences name the limit or the kind; others
        // (a worker's allocation that failed) are for the log only.
        case PreviewErrorKind::tooLarge:
            return error.description.starts_with(kTooLarge) ? error.description : std::string(kTooLarge) + ".";
        case PreviewErrorKind::unsupported:
            return error.description.starts_with(kKindOf) ? error.description
                                                          : "A kind of picture this computer cannot show.";
        case PreviewErrorKind::damaged: return "Damaged or cut short: no picture can be made of it.";
        // As the file's status says: the content check refuses it alike.
        case PreviewErrorKind::notAnImage: return "The file's content is not a picture or video.";
        case PreviewErrorKind::video: return "No program on this computer pictures this video.";
        case PreviewErrorKind::unreadable: return "The file cannot be read.";
    }
    return "No picture can be made of it.";
}

}  // namespace tolvane::vision
