#pragma once
// Whether a file's first bytes are a video container, so that its picture
// is asked of the desktop's video thumbnailer instead of being called no
// image: every container the upload's content check takes as video, and
// the MIME type the thumbnailer hand-off asks by, whatever the name. ISO
// media (MP4, MOV with a type box, 3GP) is told from HEIF by its brands in
// image_preview.cpp; the rest are known here by their structure. Internal
// to the preview target.

#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvane::vision::preview {

// Bytes of the start this reads at most: five transport stream packets.
inline constexpr std::size_t kVideoSniffBytes = 5 * 192;

// `head`: the file's first bytes (all of them when the file is shorter);
// `file` names it, for a raw H.264 stream, whose start code alone is too
// weak a sign under another name.
bool isVideoContainer(std::string_view head, const std::filesystem::path& file);

// The MIME types of the container `head` begins, the most exact first, then
// the other names thumbnailers list it under (ASF as Windows Media, AVI
// under its older names); empty when it is no video container. An ISO
// media file is typed by its brands here once it is known to be video.
std::vector<std::string_view> videoContainerTypes(std::string_view head, const std::filesystem::path& file);
std::vector<std::string_view> isoVideoTypes(std::string_view head);

}  // namespace tolvane::vision::preview
