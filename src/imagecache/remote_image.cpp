/*
 * Identifies a body by the signature at its start and wraps it, still shared and unchanged, with
 * the format found; unrecognised bytes give no image.
 */
#include "imagecache/remote_image.h"

#include <string_view>

namespace tolvane {

namespace {

std::optional<RemoteImageFormat> sniff(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\xFF\xD8\xFF"sv)) return RemoteImageFormat::jpeg;
    if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return RemoteImageFormat::png;
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return RemoteImageFormat::gif;
    // The size check comes first because substr(8, 4) throws when 8 exceeds the size.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
        return RemoteImageFormat::webp;
    return std::nullopt;
}

}  // namespace

std::optional<RemoteImage> imageFromData(std::shared_ptr<const std::string> data) {
    if (!data) return std::nullopt;
    const auto format = sniff(*data);
    if (!format) return std::nullopt;
    return RemoteImage{*format, std::move(data)};
}

}  // namespace tolvane
