#include "vision/preview/video_container.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::vision::preview {
namespace {

using namespace std::string_view_literals;

bool startsWith(std::string_view bytes, std::string_view head, std::size_t at = 0) {
    return bytes.size() >= at + head.size() && bytes.substr(at, head.size()) == head;
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// MPEG transport stream: a sync byte (0x47) at the start of every packet of
// 188 bytes, or of 192 where a camcorder's M2TS puts a time code before
// each. One 'G' could begin anything; the same byte at the same place of
// every packet the head holds (two at least) is the stream's structure.
bool isTransportStream(std::string_view head) {
    const auto syncEvery = [&](std::size_t first, std::size_t period) {
        std::size_t packets = 0;
        for (std::size_t at = first; at < head.size(); at += period, ++packets) {
            if (static_cast<unsigned char>(head[at]) != 0x47) return false;
        }
        return packets >= 2;
    };
    return syncEvery(0, 188) || syncEvery(4, 192);
}

// QuickTime without a type box (older cameras): a movie's own box first,
// with a size a box can have (0: to the end, 1: a 64-bit size follows).
bool isQuickTimeMovie(std::string_view head) {
    static constexpr std::array<std::string_view, 6> boxes{"moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv};
    if (head.size() < 8) return false;
    const std::uint32_t size = bigEndian32(head, 0);
    if (size != 0 && size != 1 && size < 8) return false;
    return std::find(boxes.begin(), boxes.end(), head.substr(4, 4)) != boxes.end();
}

// A raw H.264 elementary stream: a start code, then a parameter set, an SEI
// or an access unit delimiter; only under its own name.
bool isH264Stream(std::string_view head, const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (extension != ".h264" && extension != ".264") return false;
    const std::size_t at = startsWith(head, "\0\0\0\x01"sv) ? 4 : startsWith(head, "\0\0\x01"sv) ? 3 : 0;
    if (at == 0 || head.size() <= at || (static_cast<unsigned char>(head[at]) & 0x80) != 0) return false;
    const int unitType = static_cast<unsigned char>(head[at]) & 0x1F;
    return unitType == 6 || unitType == 7 || unitType == 9;
}

// Flash video: "FLV", version 1, flags and a header of at least 9 bytes.
bool isFlashVideo(std::string_view head) {
    return startsWith(head, "FLV\x01"sv) && head.size() >= 9 && bigEndian32(head, 5) >= 9;
}

// Matroska's document type, in the header's first bytes: "webm" for WebM.
bool isWebm(std::string_view head) { return head.substr(0, 64).find("\x42\x82\x84webm"sv) != std::string_view::npos; }

}  // namespace

std::vector<std::string_view> isoVideoTypes(std::string_view head) {
    const std::string_view brand = head.size() >= 12 ? head.substr(8, 4) : std::string_view();
    if (brand == "qt  "sv) return {"video/quicktime"sv, "video/mp4"sv};
    if (startsWith(brand, "3g2"sv)) return {"video/3gpp2"sv, "video/3gpp"sv, "video/mp4"sv};
    if (startsWith(brand, "3g"sv)) return {"video/3gpp"sv, "video/3gp"sv, "video/mp4"sv};
    if (brand == "M4V "sv || brand == "M4VH"sv || brand == "M4VP"sv) return {"video/x-m4v"sv, "video/mp4"sv};
    return {"video/mp4"sv, "video/x-m4v"sv, "video/quicktime"sv};
}

std::vector<std::string_view> videoContainerTypes(std::string_view head, const std::filesystem::path& file) {
    if (startsWith(head, "RIFF"sv) && startsWith(head, "AVI "sv, 8)) {
        return {"video/x-msvideo"sv, "video/avi"sv, "video/msvideo"sv, "video/x-avi"sv};
    }
    if (startsWith(head, "\x1A\x45\xDF\xA3"sv)) {  // Matroska and WebM
        if (isWebm(head)) return {"video/webm"sv, "video/x-matroska"sv};
        return {"video/x-matroska"sv, "application/x-matroska"sv, "video/webm"sv};
    }
    if (startsWith(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv)) {  // ASF (WMV)
        return {"video/x-ms-asf"sv, "video/x-ms-wmv"sv};
    }
    if (startsWith(head, "\0\0\x01\xBA"sv) ||  // MPEG program stream's pack header (.mpg, .vob)
        startsWith(head, "\0\0\x01\xB3"sv)) {  // an MPEG video sequence header (elementary .mpg/.m1v)
        return {"video/mpeg"sv, "video/x-mpeg"sv, "video/x-mpeg2"sv};
    }
    if (isFlashVideo(head)) return {"video/x-flv"sv, "video/flv"sv};
    if (isTransportStream(head)) return {"video/mp2t"sv, "video/vnd.dlna.mpeg-tts"sv};
    if (isQuickTimeMovie(head)) return {"video/quicktime"sv, "video/mp4"sv};
    if (isH264Stream(head, file)) return {"video/h264"sv};
    return {};
}

bool isVideoContainer(std::string_view head, const std::filesystem::path& file) {
    return !videoContainerTypes(head, file).empty();
}

}  // namespace tolvane::vision::preview
