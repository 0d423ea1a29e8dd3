#pragma once
// A downloaded picture, kept as the bytes that came (decoding is the
// display's business: no decoded image is held). Only data that starts like
// a picture format the display can read counts as an image.

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

enum class RemoteImageFormat { jpeg, png, gif, webp };

struct RemoteImage {
    RemoteImageFormat format;
    std::shared_ptr<const std::string> data;
};

// The image in `data`, or none when the bytes are no picture (an error page,
// an empty body).
std::optional<RemoteImage> imageFromData(std::shared_ptr<const std::string> data);

}  // namespace tolvane
