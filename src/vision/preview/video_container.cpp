#include "vision/preview/video_container.h"

namespace tolvane::vision::preview {
namespace {

using namespace std::string_view_literals;

std::vector<std::string_view> isoVideoTypes(IsoBrand brand) {
    switch (brand) {
        case IsoBrand::quickTime: return {"video/quicktime"sv, "video/mp4"sv};
        case IsoBrand::threeGpp2: return {"video/3gpp2"sv, "video/3gpp"sv, "video/mp4"sv};
        case IsoBrand::threeGpp: return {"video/3gpp"sv, "video/3gp"sv, "video/mp4"sv};
        case IsoBrand::appleVideo: return {"video/x-m4v"sv, "video/mp4"sv};
        case IsoBrand::none:
        case IsoBrand::mp4: break;
    }
    return {"video/mp4"sv, "video/x-m4v"sv, "video/quicktime"sv};
}

}  // namespace

std::vector<std::string_view> videoContainerTypes(const MediaStructure& found) {
    if (!found.kind) return {};
    switch (*found.kind) {
        case MediaKind::isoVideo: return isoVideoTypes(found.isoBrand);
        // A HEIF or AVIF image sequence is an ISO movie to its thumbnailer.
        case MediaKind::isoPicture: return found.imageSequence ? isoVideoTypes(IsoBrand::mp4) : std::vector<std::string_view>{};
        case MediaKind::quickTime: return isoVideoTypes(IsoBrand::quickTime);
        case MediaKind::avi: return {"video/x-msvideo"sv, "video/avi"sv, "video/msvideo"sv, "video/x-avi"sv};
        case MediaKind::matroska:
            if (found.webm) return {"video/webm"sv, "video/x-matroska"sv};
            return {"video/x-matroska"sv, "application/x-matroska"sv, "video/webm"sv};
        case MediaKind::asf: return {"video/x-ms-asf"sv, "video/x-ms-wmv"sv};
        case MediaKind::mpegProgram: return {"video/mpeg"sv, "video/x-mpeg"sv, "video/x-mpeg2"sv};
        case MediaKind::flv: return {"video/x-flv"sv, "video/flv"sv};
        case MediaKind::mpegTransport: return {"video/mp2t"sv, "video/vnd.dlna.mpeg-tts"sv};
        // No desktop type names a raw H.264 stream for certain: its own
        // names first, then MPEG video's, whose thumbnailers read
        // elementary streams by their content.
        case MediaKind::h264: return {"video/h264"sv, "video/x-h264"sv, "video/mpeg"sv};
        case MediaKind::ogg: return {"video/ogg"sv, "video/x-theora+ogg"sv};
        default: return {};
    }
}

}  // namespace tolvane::vision::preview
