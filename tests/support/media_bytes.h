#pragma once
// Content for the small stand-in media files the upload tests write: the
// body a test chooses after the signature of the kind the file's name says
// (JPEG, PNG, GIF, QuickTime or ISO media), since a file whose content is
// not its kind is never sent. Other names get the body unchanged.

#include <filesystem>
#include <string>

namespace tolvane::test {

inline std::string mediaBytes(const std::filesystem::path& name, const std::string& body) {
    std::string extension = name.extension().string();
    for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string signature;
    if (extension == ".jpg" || extension == ".jpeg") signature = "\xFF\xD8\xFF\xE0";
    else if (extension == ".png") signature = std::string("\x89PNG\r\n\x1A\n", 8);
    else if (extension == ".gif") signature = "GIF89a";
    else if (extension == ".mov" || extension == ".qt") signature = std::string("\0\0\0\x14" "ftypqt  ", 12);
    else if (extension == ".mp4" || extension == ".m4v" || extension == ".heic")
        signature = std::string("\0\0\0\x14" "ftypisom", 12);
    if (body.compare(0, signature.size(), signature) == 0) return body;
    return signature + body;
}

}  // namespace tolvane::test
