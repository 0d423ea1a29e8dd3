#pragma once
// Content for the small stand-in media files the upload tests write: the
// body a test chooses after the signature of the kind the file's name says
// (JPEG, PNG, GIF, QuickTime, ISO media or TIFF-based RAW), since a file whose content is
// not its kind is never sent. Other names get the body unchanged.

#include <filesystem>
#include <string>

namespace tolvane::test {

inline std::string mediaBytes(const std::filesystem::path& name, const std::string& body) {
    std::string extension = name.extension().string();
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The first bytes that say the kind, and a start the content check takes
    // for that kind (a marker segment, an IHDR chunk, a brand of its kind).
    std::string marker;
    std::string start;
    if (extension == ".jpg" || extension == ".jpeg") {
        marker = "\xFF\xD8\xFF";
        start = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
    } else if (extension == ".png") {
        marker = std::string("\x89PNG\r\n\x1A\n", 8);
        start = marker + std::string("\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xDE", 25);
    } else if (extension == ".gif") {
        marker = "GIF89a";
        start = std::string("GIF89a\x01\0\x01\0\0\0\0", 13);
    } else if (extension == ".mov" || extension == ".qt") {
        marker = start = std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
    } else if (extension == ".mp4" || extension == ".m4v") {
        marker = start = std::string("\0\0\0\x14" "ftypisom\0\0\0\0isom", 20);
    } else if (extension == ".heic") {
        marker = start = std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    } else if (extension == ".dng" || extension == ".nef" || extension == ".cr2" || extension == ".arw" ||
               extension == ".tif" || extension == ".tiff") {
        // TIFF-based camera RAW: the byte order, 42 and the first directory's offset.
        marker = std::string("II*\0", 4);
        start = std::string("II*\0\x08\0\0\0", 8);
    }
    if (body.compare(0, marker.size(), marker) == 0) return body;
    return start + body;
}

}  // namespace tolvane::test
