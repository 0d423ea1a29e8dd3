#include "core/files/content_signature.h"

#include <algorithm>
#include <array>
#include <vector>
#include <system_error>

#include "core/files/file_content_error.h"
#include "core/files/regular_file_reader.h"
#include "core/string_helpers.h"

namespace tolvane {

namespace {

// Bytes that must stand at an offset.
struct Part {
    std::size_t offset;
    std::string_view bytes;
};
// Every part must match; a format matches when one of its alternatives does.
using Alternative = std::vector<Part>;

struct Format {
    std::vector<std::string_view> extensions;
    std::vector<Alternative> alternatives;
};

using namespace std::string_view_literals;

// One fixed run of bytes at an offset.
Alternative at(std::size_t offset, std::string_view bytes) { return {Part{offset, bytes}}; }

const std::vector<Format>& formats() {
    static const std::vector<Format> table = [] {
        const Alternative isoMedia = at(4, "ftyp"sv);
        std::vector<Format> list;
        list.push_back({{"jpg", "jpeg", "jpe", "jfif"}, {at(0, "\xFF\xD8\xFF"sv)}});
        list.push_back({{"png"}, {at(0, "\x89PNG\r\n\x1A\n"sv)}});
        list.push_back({{"gif"}, {at(0, "GIF87a"sv), at(0, "GIF89a"sv)}});
        list.push_back({{"tif", "tiff"}, {at(0, "II*\0"sv), at(0, "MM\0*"sv)}});
        list.push_back({{"bmp"}, {at(0, "BM"sv)}});
        list.push_back({{"webp"}, {Alternative{Part{0, "RIFF"sv}, Part{8, "WEBP"sv}}}});
        list.push_back({{"heic", "heif", "hif", "avif", "mp4", "m4v", "m4a", "3gp", "3gpp", "3g2", "3gp2"}, {isoMedia}});
        list.push_back({{"mov", "qt"},
                        {isoMedia, at(4, "moov"sv), at(4, "mdat"sv), at(4, "wide"sv), at(4, "free"sv),
                         at(4, "skip"sv), at(4, "pnot"sv)}});
        list.push_back({{"avi"}, {Alternative{Part{0, "RIFF"sv}, Part{8, "AVI "sv}}}});
        list.push_back({{"mkv", "webm"}, {at(0, "\x1A\x45\xDF\xA3"sv)}});
        list.push_back({{"mpg", "mpeg"}, {at(0, "\0\0\x01\xBA"sv), at(0, "\0\0\x01\xB3"sv)}});
        list.push_back({{"wmv", "asf"}, {at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)}});
        return list;
    }();
    return table;
}

bool partMatches(const Part& part, std::span<const std::uint8_t> head) {
    if (head.size() < part.offset + part.bytes.size()) return false;
    return std::equal(part.bytes.begin(), part.bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(part.offset),
                      [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

}  // namespace

bool contentMatchesExtension(std::string_view extension, std::span<const std::uint8_t> head) {
    const std::string lower = asciiLowercased(std::string(extension));
    for (const auto& format : formats()) {
        if (std::find(format.extensions.begin(), format.extensions.end(), lower) == format.extensions.end()) continue;
        if (format.alternatives.empty()) return true;
        return std::any_of(format.alternatives.begin(), format.alternatives.end(), [&](const Alternative& parts) {
            return std::all_of(parts.begin(), parts.end(), [&](const Part& part) { return partMatches(part, head); });
        });
    }
    return true;
}

void requireContentOfItsKind(const std::filesystem::path& file) {
    UniqueFd fd = openRegularFileForReading(file);
    std::array<std::uint8_t, kContentSignatureBytes> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const std::size_t count = readChunk(fd.get(), head.data() + filled, head.size() - filled);
        if (count == 0) break;
        filled += count;
    }
    if (filled == 0) throw std::system_error(make_error_code(FileContentError::empty), file.string());
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (!contentMatchesExtension(extension, std::span<const std::uint8_t>(head.data(), filled))) {
        throw std::system_error(make_error_code(FileContentError::contentNotOfItsKind), file.string());
    }
}

}  // namespace tolvane
