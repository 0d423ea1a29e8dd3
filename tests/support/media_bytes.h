#pragma once
// Content for the small stand-in media files the upload tests write: the
// body a test chooses inside the smallest structure of the kind the file's
// name says (JPEG, PNG, GIF, QuickTime, ISO media or TIFF-based RAW), since
// a file whose structure is not its kind is never sent: a JPEG's comment
// segments, a PNG's text chunk before its (empty) image data, a GIF's comment extension, an ISO media
// data box (with a movie box after it, or a picture's metadata before it), the bytes after a TIFF's
// first directory. A body that already
// begins with its kind's first bytes, and any other name, get the body
// unchanged.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvane::test {

namespace media_bytes_detail {

inline std::string bigEndian32(std::size_t value) {
    return {static_cast<char>(value >> 24 & 0xFF), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian32(data.size()) + type + data + bigEndian32(crc32(type + data));
}

// A JPEG of one 8 x 8 grey block's headers, `body` in comment segments.
inline std::string jpeg(const std::string& body) {
    std::string out("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    for (std::size_t at = 0; at < body.size(); at += 65533) {
        const std::string part = body.substr(at, 65533);
        out += "\xFF\xFE";
        out += static_cast<char>((part.size() + 2) >> 8);
        out += static_cast<char>((part.size() + 2) & 0xFF);
        out += part;
    }
    out += std::string("\xFF\xC0\0\x0B\x08\0\x08\0\x08\x01\x01\x11\0", 13);
    out += std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0", 10);
    return out + "\xFF\xD9";
}

inline std::string png(const std::string& body) {
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13)) +
           pngChunk("tEXt", std::string("Comment\0", 8) + body) + pngChunk("IDAT", "") + pngChunk("IEND", "");
}

inline std::string gif(const std::string& body) {
    std::string out("GIF89a\x01\0\x01\0\0\0\0\x21\xFE", 15);
    for (std::size_t at = 0; at < body.size(); at += 255) {
        const std::string part = body.substr(at, 255);
        out += static_cast<char>(part.size());
        out += part;
    }
    out += '\0';
    return out + std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
}

inline std::string isoBox(const std::string& type, const std::string& payload) {
    return bigEndian32(payload.size() + 8) + type + payload;
}

inline std::string littleEndian32(std::size_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 24 & 0xFF)};
}

// A video track of one sample: its codec named ("avc1") in its sample
// description, its one sample at `dataOffset` in the file.
inline std::string isoTrack(std::size_t dataOffset) {
    const std::string none(4, '\0'), one = bigEndian32(1);
    const std::string entry = isoBox("avc1", std::string(6, '\0') + std::string("\0\x01", 2) + std::string(70, '\0'));
    const std::string table = isoBox("stsd", none + one + entry) + isoBox("stts", none + one + one + one) +
                              isoBox("stsc", none + one + one + one + one) + isoBox("stsz", none + one + one) +
                              isoBox("stco", none + one + bigEndian32(dataOffset));
    const std::string handler = isoBox("hdlr", none + none + "vide" + std::string(13, '\0'));
    const std::string media = isoBox("mdhd", std::string(24, '\0')) + handler + isoBox("minf", isoBox("stbl", table));
    return isoBox("trak", isoBox("tkhd", std::string(84, '\0')) + isoBox("mdia", media));
}

// A movie box of a movie header and one track whose sample lies at `dataOffset`.
inline std::string isoMovie(std::size_t dataOffset) { return isoBox("moov", isoBox("mvhd", std::string(100, '\0')) + isoTrack(dataOffset)); }

// A movie: the type box, the media data, a movie box of a movie header and one track.
inline std::string isoMedia(const std::string& typeBox, const std::string& body) {
    return typeBox + isoBox("mdat", body) + isoMovie(typeBox.size() + 8);
}

// A picture's metadata box: a picture's handler, one coded image item
// ("hvc1") and its location at `dataOffset` in the file.
inline std::string isoPictureMetadata(std::size_t dataOffset) {
    const std::string handler = isoBox("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0'));
    const std::string item = isoBox("infe", std::string("\x02\0\0\0\0\x01\0\0", 8) + "hvc1" + std::string(1, '\0'));
    const std::string information = isoBox("iinf", std::string("\0\0\0\0\0\x01", 6) + item);
    // Version 0, four-byte offsets and lengths, one item of one extent.
    const std::string location = isoBox("iloc", std::string("\0\0\0\0\x44\0\0\x01\0\x01\0\0\0\x01", 14) +
                                                    bigEndian32(dataOffset) + bigEndian32(1));
    return isoBox("meta", std::string(4, '\0') + handler + information + location);
}

// A picture: the type box, a metadata box of a picture's handler and item, the media data.
inline std::string isoPicture(const std::string& typeBox, const std::string& body) {
    const std::size_t metadata = isoPictureMetadata(0).size();
    return typeBox + isoPictureMetadata(typeBox.size() + metadata + 8) + isoBox("mdat", body);
}

// An AVI of one video stream (MPEG-4 part 2, 8 x 8) whose movie list holds `frame`.
inline std::string avi(const std::string& frame) {
    const std::string streamHeader = "strh" + littleEndian32(56) + "vids" + "FMP4" + std::string(48, '\0');
    const std::string format = "strf" + littleEndian32(40) + littleEndian32(40) + littleEndian32(8) + littleEndian32(8) +
                               std::string("\x01\0\x18\0", 4) + "FMP4" + std::string(20, '\0');
    const std::string stream = "LIST" + littleEndian32(4 + streamHeader.size() + format.size()) + "strl" + streamHeader + format;
    const std::string header = "LIST" + littleEndian32(4 + 64 + stream.size()) + "hdrl" + "avih" + littleEndian32(56) +
                               std::string(56, '\0') + stream;
    std::string chunk = "00dc" + littleEndian32(frame.size()) + frame;
    if (frame.size() % 2 != 0) chunk += '\0';
    const std::string movie = "LIST" + littleEndian32(4 + chunk.size()) + "movi" + chunk;
    return "RIFF" + littleEndian32(4 + header.size() + movie.size()) + "AVI " + header + movie;
}

// A TIFF whose first directory holds one entry (a width of 1), the body after it.
inline std::string tiff(const std::string& body) {
    return std::string("II*\0\x08\0\0\0\x01\0\0\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 26) + body;
}

}  // namespace media_bytes_detail

inline std::string mediaBytes(const std::filesystem::path& name, const std::string& body) {
    namespace detail = media_bytes_detail;
    std::string extension = name.extension().string();
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const auto startsWith = [&](const std::string& marker) { return body.compare(0, marker.size(), marker) == 0; };
    if (extension == ".jpg" || extension == ".jpeg") return startsWith("\xFF\xD8\xFF") ? body : detail::jpeg(body);
    if (extension == ".png") return startsWith(std::string("\x89PNG\r\n\x1A\n", 8)) ? body : detail::png(body);
    if (extension == ".gif") return startsWith("GIF89a") ? body : detail::gif(body);
    const auto iso = [&](const std::string& typeBox) { return startsWith(typeBox) ? body : detail::isoMedia(typeBox, body); };
    if (extension == ".mov" || extension == ".qt") return iso(std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20));
    if (extension == ".mp4" || extension == ".m4v") return iso(std::string("\0\0\0\x14" "ftypisom\0\0\0\0isom", 20));
    if (extension == ".heic") {
        const std::string typeBox("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
        return startsWith(typeBox) ? body : detail::isoPicture(typeBox, body);
    }
    if (extension == ".dng" || extension == ".nef" || extension == ".cr2" || extension == ".arw" ||
        extension == ".tif" || extension == ".tiff") {
        return startsWith(std::string("II*\0", 4)) ? body : detail::tiff(body);
    }
    return body;
}

}  // namespace tolvane::test
