#pragma once
// Just enough of PNG for the freedesktop thumbnail cache, without a
// decoder: walking a file's chunks (each length and checksum checked, so
// a truncated or garbled file is refused), reading and replacing its text
// keys (Thumb::URI, Thumb::MTime), and making the 1x1 picture a failure
// entry is stored as. Pixels are never decoded here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

struct PngChunk {
    std::string type;  // four letters
    std::string data;
};

struct PngFile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<PngChunk> chunks;  // IHDR first, IEND last
};

std::uint32_t pngCrc32(std::string_view type, std::string_view data);

// The file's chunks, or nothing when it is not a whole, well-formed PNG:
// the signature, IHDR first with a size within `maxSide`, every chunk's
// length inside the file and its checksum right, IEND last.
std::optional<PngFile> parsePng(std::string_view bytes, std::uint32_t maxSide = 4096);

// Keyword to text of the uncompressed text chunks (tEXt, and iTXt without
// compression).
std::map<std::string, std::string> pngTexts(const PngFile& png);

// The same picture with every text chunk whose keyword starts with
// "Thumb::" dropped and `texts` (keyword, Latin-1 or ASCII text) put
// right after IHDR.
std::string pngWithTexts(const PngFile& png, const std::vector<std::pair<std::string, std::string>>& texts);

// A 1x1 transparent picture carrying `texts`.
std::string onePixelPng(const std::vector<std::pair<std::string, std::string>>& texts);

}  // namespace tolvane
