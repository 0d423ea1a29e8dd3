/*
 * Reads, checks and rewrites PNG files at the chunk level for the thumbnail cache. parsePng walks
 * the chunks after the signature, checking each length against the bytes left and each CRC, and
 * takes the size from IHDR. pngTexts reads keys back out of the parsed chunks. pngWithTexts writes
 * the chunks out again with fresh CRCs and swaps in new Thumb:: keys, and onePixelPng builds a
 * minimal chunk list by hand and passes it through pngWithTexts. All integers are big-endian, and
 * pixel data is only copied, never inflated.
 */
#include "platform/thumbnails/png_chunks.h"

#include <algorithm>
#include <array>

namespace tolvane {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// Callers must make sure four bytes exist at `at`. Each byte is cast to unsigned char so that a
// byte such as 0x89 does not sign-extend into the upper bits.
std::uint32_t readBigEndian(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// The CRC covers the type and data but never the length; this is the value parsePng checks.
void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    appendBigEndian(out, pngCrc32(type, data));
}

bool isTextChunk(const std::string& type) { return type == "tEXt" || type == "iTXt" || type == "zTXt"; }

std::string keywordOf(const PngChunk& chunk) {
    const auto nul = chunk.data.find('\0');
    return nul == std::string::npos ? std::string() : chunk.data.substr(0, nul);
}

}  // namespace

std::uint32_t pngCrc32(std::string_view type, std::string_view data) {
    // The lookup table for the reflected CRC-32 that PNG uses is built once, on first call, and
    // C++ initialises this static exactly once even when first calls overlap.
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (std::string_view part : {type, data}) {
        for (char byte : part) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

std::optional<PngFile> parsePng(std::string_view bytes, std::uint32_t maxSide) {
    if (!bytes.starts_with(kSignature)) return std::nullopt;
    PngFile png;
    std::size_t at = kSignature.size();
    bool ended = false;
    while (!ended) {
        // Each chunk needs 12 bytes around its data. The subtraction cannot wrap because `at`
        // never passes bytes.size(), and checking the length against what remains keeps a length
        // like 0xffffffff from overflowing the offsets.
        if (bytes.size() - at < 12) return std::nullopt;
        const std::uint32_t length = readBigEndian(bytes, at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        PngChunk chunk{std::string(bytes.substr(at + 4, 4)), std::string(bytes.substr(at + 8, length))};
        if (readBigEndian(bytes, at + 8 + length) != pngCrc32(chunk.type, chunk.data)) return std::nullopt;
        // Only the first chunk is checked as IHDR. A zero side, or one over maxSide (4096 by
        // default), refuses the whole file.
        if (png.chunks.empty()) {
            if (chunk.type != "IHDR" || chunk.data.size() != 13) return std::nullopt;
            png.width = readBigEndian(chunk.data, 0);
            png.height = readBigEndian(chunk.data, 4);
            if (png.width == 0 || png.height == 0 || png.width > maxSide || png.height > maxSide) return std::nullopt;
        }
        // The walk stops at the first IEND, and bytes after it are not examined. Running out of
        // bytes before any IEND refuses the file.
        ended = chunk.type == "IEND";
        png.chunks.push_back(std::move(chunk));
        at += 12 + std::size_t(length);
    }
    const bool hasPixels = std::any_of(png.chunks.begin(), png.chunks.end(), [](const PngChunk& c) { return c.type == "IDAT"; });
    if (!hasPixels) return std::nullopt;
    return png;
}

std::map<std::string, std::string> pngTexts(const PngFile& png) {
    std::map<std::string, std::string> texts;
    for (const auto& chunk : png.chunks) {
        const auto nul = chunk.data.find('\0');
        // Chunks with no NUL or an empty keyword are skipped. emplace never overwrites, so for a
        // repeated keyword the first chunk's text wins.
        if (nul == std::string::npos || nul == 0) continue;
        if (chunk.type == "tEXt") {
            texts.emplace(chunk.data.substr(0, nul), chunk.data.substr(nul + 1));
        } else if (chunk.type == "iTXt" && chunk.data.size() > nul + 2 && chunk.data[nul + 1] == 0) {
            // keyword 0, compression flag 0, method, language 0, translated keyword 0, text
            const auto language = chunk.data.find('\0', nul + 3);
            const auto translated = language == std::string::npos ? language : chunk.data.find('\0', language + 1);
            if (translated != std::string::npos) texts.emplace(chunk.data.substr(0, nul), chunk.data.substr(translated + 1));
        }
    }
    return texts;
}

std::string pngWithTexts(const PngFile& png, const std::vector<std::pair<std::string, std::string>>& texts) {
    std::string out(kSignature);
    for (const auto& chunk : png.chunks) {
        if (isTextChunk(chunk.type) && keywordOf(chunk).starts_with("Thumb::")) continue;
        appendChunk(out, chunk.type, chunk.data);
        if (chunk.type != "IHDR") continue;
        // New texts go right after IHDR, in the given order and without removing duplicates. Other
        // chunks keep their order.
        for (const auto& [keyword, text] : texts) appendChunk(out, "tEXt", keyword + '\0' + text);
    }
    return out;
}

std::string onePixelPng(const std::vector<std::pair<std::string, std::string>>& texts) {
    PngFile png;
    png.width = png.height = 1;
    std::string header;
    appendBigEndian(header, 1);
    appendBigEndian(header, 1);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    // One scan line (filter byte and four zero bytes) as a zlib stream of
    // one stored block, followed by its Adler-32.
    const std::string row(5, '\0');
    std::string pixels("\x78\x01\x01\x05\x00\xfa\xff", 7);
    pixels += row;
    // This is Adler-32 over the raw row. With five zero bytes, `a` stays 1 while `b` steps up to
    // 5, so (5 << 16) | 1 is appended.
    std::uint32_t a = 1, b = 0;
    for (char byte : row) {
        a = (a + static_cast<unsigned char>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    appendBigEndian(pixels, (b << 16) | a);
    png.chunks = {{"IHDR", header}, {"IDAT", pixels}, {"IEND", {}}};
    return pngWithTexts(png, texts);
}

}  // namespace tolvane
