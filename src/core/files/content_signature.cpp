#include "core/files/content_signature.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "core/files/file_content_error.h"
#include "core/files/regular_file_reader.h"
#include "core/logging/log_excerpt.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"

namespace tolvane {

namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const std::uint8_t>;

enum class Kind {
    jpeg, png, gif, tiff, bmp, webp, isoPicture, cr3, raf, orf, rw2, crw, mrw, x3f,
    isoVideo, quickTime, avi, matroska, mpegProgram, asf, mpegTransport, h264,
};

std::string_view describe(Kind kind) {
    switch (kind) {
        case Kind::jpeg: return "a JPEG picture";
        case Kind::png: return "a PNG picture";
        case Kind::gif: return "a GIF picture";
        case Kind::tiff: return "a TIFF picture or TIFF-based camera RAW";
        case Kind::bmp: return "a BMP picture";
        case Kind::webp: return "a WebP picture";
        case Kind::isoPicture: return "a HEIF or AVIF picture";
        case Kind::cr3: return "a CR3 camera RAW";
        case Kind::raf: return "a RAF camera RAW";
        case Kind::orf: return "an ORF camera RAW";
        case Kind::rw2: return "an RW2 camera RAW";
        case Kind::crw: return "a CRW camera RAW";
        case Kind::mrw: return "an MRW camera RAW";
        case Kind::x3f: return "an X3F camera RAW";
        case Kind::isoVideo: return "an MP4, MOV or 3GP video";
        case Kind::quickTime: return "a QuickTime video";
        case Kind::avi: return "an AVI video";
        case Kind::matroska: return "a Matroska or WebM video";
        case Kind::mpegProgram: return "an MPEG video";
        case Kind::asf: return "a Windows Media video";
        case Kind::mpegTransport: return "an MPEG transport stream";
        case Kind::h264: return "an H.264 stream";
    }
    return "an unknown kind";
}

// The kinds a name promises.
struct Name {
    std::vector<std::string_view> extensions;
    std::vector<Kind> kinds;
};

const std::vector<Name>& names() {
    static const std::vector<Name> table{
        {{"jpg", "jpeg", "jpe", "jfif"}, {Kind::jpeg}},
        {{"png"}, {Kind::png}},
        {{"gif"}, {Kind::gif}},
        {{"tif", "tiff"}, {Kind::tiff}},
        {{"bmp"}, {Kind::bmp}},
        {{"webp"}, {Kind::webp}},
        {{"heic", "heif", "hif", "avif"}, {Kind::isoPicture}},
        {{"mp4", "m4v", "m4a", "3gp", "3gpp", "3g2", "3gp2"}, {Kind::isoVideo}},
        {{"mov", "qt"}, {Kind::isoVideo, Kind::quickTime}},
        {{"avi"}, {Kind::avi}},
        {{"mkv", "webm"}, {Kind::matroska}},
        {{"mpg", "mpeg"}, {Kind::mpegProgram}},
        {{"wmv", "asf"}, {Kind::asf}},
        {{"mts", "m2ts", "m2t", "ts"}, {Kind::mpegTransport}},
        {{"h264", "264"}, {Kind::h264}},
        // Camera RAW: most makers write a TIFF structure under their own name.
        {{"dng", "cr2", "nef", "nrw", "arw", "srf", "sr2", "pef", "srw", "3fr", "dcr", "erf", "iiq", "k25", "kdc",
          "mef", "mos"},
         {Kind::tiff}},
        {{"cr3"}, {Kind::cr3}},
        {{"raf"}, {Kind::raf}},
        {{"orf"}, {Kind::orf, Kind::tiff}},
        {{"rw2", "rwl", "raw"}, {Kind::rw2}},
        {{"crw"}, {Kind::crw}},
        {{"mrw"}, {Kind::mrw}},
        {{"x3f"}, {Kind::x3f}},
    };
    return table;
}

bool at(Bytes head, std::size_t offset, std::string_view bytes) {
    if (head.size() < offset + bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

std::uint32_t bigEndian32(Bytes head, std::size_t offset) {
    return std::uint32_t{head[offset]} << 24 | std::uint32_t{head[offset + 1]} << 16 |
           std::uint32_t{head[offset + 2]} << 8 | head[offset + 3];
}
std::uint32_t littleEndian32(Bytes head, std::size_t offset) {
    return std::uint32_t{head[offset + 3]} << 24 | std::uint32_t{head[offset + 2]} << 16 |
           std::uint32_t{head[offset + 1]} << 8 | head[offset];
}

// What the start is: a kind, or the marker of a kind that does not go on
// as that kind does (`damaged`), or nothing known.
struct Found {
    std::optional<Kind> kind;
    std::string_view damaged;
};

Found kindOf(Kind kind) { return {kind, {}}; }
Found damaged(std::string_view what) { return {std::nullopt, what}; }

// A marker that starts a segment of a JPEG's header (not a restart, a
// start or end of image, or a fill byte).
bool startsSegment(std::uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF) || marker == 0xDB || marker == 0xDD || marker == 0xDE ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

Found jpegStart(Bytes head) {
    if (head.size() >= 6 && startsSegment(head[3]) && (std::uint32_t{head[4]} << 8 | head[5]) >= 2) return kindOf(Kind::jpeg);
    return damaged("a JPEG start of image not followed by a marker segment");
}

Found pngStart(Bytes head) {
    if (head.size() >= 24 && at(head, 8, "\0\0\0\x0DIHDR"sv) && bigEndian32(head, 16) > 0 && bigEndian32(head, 20) > 0) {
        return kindOf(Kind::png);
    }
    return damaged("a PNG signature not followed by its IHDR chunk");
}

Found tiffStart(Bytes head, bool littleEndian) {
    if (head.size() >= 8 && (littleEndian ? littleEndian32(head, 4) : bigEndian32(head, 4)) >= 8) return kindOf(Kind::tiff);
    return damaged("a TIFF header without a directory");
}

bool isPictureBrand(std::string_view brand) {
    static constexpr std::array<std::string_view, 12> brands{"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv,
                                                             "mif1"sv, "msf1"sv, "mif2"sv, "avif"sv, "avis"sv, "avio"sv};
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

bool isVideoBrand(std::string_view brand) {
    static constexpr std::array<std::string_view, 26> brands{
        "isom"sv, "iso2"sv, "iso3"sv, "iso4"sv, "iso5"sv, "iso6"sv, "iso8"sv, "iso9"sv, "mp41"sv,
        "mp42"sv, "mp71"sv, "avc1"sv, "qt  "sv, "M4V "sv, "M4VH"sv, "M4VP"sv, "M4A "sv, "M4B "sv,
        "f4v "sv, "mmp4"sv, "MSNV"sv, "dash"sv, "XAVC"sv, "kddi"sv, "hvc1"sv, "av01"sv};
    if (std::find(brands.begin(), brands.end(), brand) != brands.end()) return true;
    // The 3GPP family: 3gp4 to 3gp9, 3g2a..., 3ge6, 3gg6, 3gs7 ...
    return brand.size() == 4 && brand.substr(0, 2) == "3g"sv;
}

// An ISO base media file: its "ftyp" box's major and compatible brands.
Found isoMediaStart(Bytes head) {
    const std::uint32_t boxSize = bigEndian32(head, 0);
    if (boxSize < 16 || boxSize % 4 != 0 || head.size() < 12) return damaged("an ISO media file with a damaged type box");
    const std::size_t end = std::min<std::size_t>(boxSize, head.size());
    std::vector<std::string_view> brands;
    for (std::size_t offset = 8; offset + 4 <= end; offset += offset == 8 ? 8 : 4) {
        brands.emplace_back(reinterpret_cast<const char*>(head.data()) + offset, 4);
    }
    const auto any = [&](auto&& test) { return std::any_of(brands.begin(), brands.end(), test); };
    if (any([](std::string_view brand) { return brand == "crx "sv; })) return kindOf(Kind::cr3);
    if (any(isPictureBrand)) return kindOf(Kind::isoPicture);
    if (any(isVideoBrand)) return kindOf(Kind::isoVideo);
    return damaged("an ISO media file of no picture or video brand");
}

bool isQuickTimeAtom(Bytes head) {
    static constexpr std::array<std::string_view, 6> atoms{"moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv};
    if (head.size() < 8) return false;
    const std::uint32_t size = bigEndian32(head, 0);
    if (size != 0 && size != 1 && size < 8) return false;  // 0: to the end, 1: a 64-bit size follows
    return std::any_of(atoms.begin(), atoms.end(), [&](std::string_view atom) { return at(head, 4, atom); });
}

// Signatures too weak to tell a kind unless the name says it.
bool isTransportStream(Bytes head) {
    const auto syncAt = [&](std::size_t offset, std::size_t period) {
        return head.size() > offset && head[offset] == 0x47 && (head.size() <= offset + period || head[offset + period] == 0x47);
    };
    return syncAt(0, 188) || syncAt(4, 192);  // plain, or with a time code before each packet
}

bool isH264Stream(Bytes head) {
    std::size_t offset = at(head, 0, "\0\0\0\x01"sv) ? 4 : at(head, 0, "\0\0\x01"sv) ? 3 : 0;
    if (offset == 0 || head.size() <= offset || (head[offset] & 0x80) != 0) return false;
    const int unitType = head[offset] & 0x1F;
    return unitType == 6 || unitType == 7 || unitType == 9;  // SEI, sequence parameters, access unit delimiter
}

Found classify(Bytes head, const std::vector<Kind>& named) {
    if (at(head, 0, "\xFF\xD8\xFF"sv)) return jpegStart(head);
    if (at(head, 0, "\x89PNG\r\n\x1A\n"sv)) return pngStart(head);
    if (at(head, 0, "GIF87a"sv) || at(head, 0, "GIF89a"sv)) {
        return head.size() >= 13 ? kindOf(Kind::gif) : damaged("a GIF header cut short");
    }
    if (at(head, 0, "FUJIFILMCCD-RAW"sv)) return kindOf(Kind::raf);
    if (at(head, 0, "IIRO"sv) || at(head, 0, "IIRS"sv) || at(head, 0, "MMOR"sv)) return kindOf(Kind::orf);
    if (at(head, 0, "IIU\0"sv)) return kindOf(Kind::rw2);
    if (at(head, 0, "II\x1A\0\0\0HEAPCCDR"sv)) return kindOf(Kind::crw);
    if (at(head, 0, "\0MRM"sv)) return kindOf(Kind::mrw);
    if (at(head, 0, "FOVb"sv)) return kindOf(Kind::x3f);
    if (at(head, 0, "II*\0"sv)) return tiffStart(head, true);
    if (at(head, 0, "MM\0*"sv)) return tiffStart(head, false);
    if (at(head, 0, "RIFF"sv) && at(head, 8, "WEBP"sv)) {
        return at(head, 12, "VP8"sv) ? kindOf(Kind::webp) : damaged("a WebP header without an image chunk");
    }
    if (at(head, 0, "RIFF"sv) && at(head, 8, "AVI "sv)) return kindOf(Kind::avi);
    if (at(head, 4, "ftyp"sv)) return isoMediaStart(head);
    if (isQuickTimeAtom(head)) return kindOf(Kind::quickTime);
    if (at(head, 0, "\x1A\x45\xDF\xA3"sv)) return kindOf(Kind::matroska);
    if (at(head, 0, "\0\0\x01\xBA"sv) || at(head, 0, "\0\0\x01\xB3"sv)) return kindOf(Kind::mpegProgram);
    if (at(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)) return kindOf(Kind::asf);
    // "BM" and a header size BMP knows: two letters alone begin many texts.
    if (at(head, 0, "BM"sv) && head.size() >= 18) {
        static constexpr std::array<std::uint32_t, 7> headerSizes{12, 40, 52, 56, 64, 108, 124};
        const std::uint32_t size = littleEndian32(head, 14);
        if (std::find(headerSizes.begin(), headerSizes.end(), size) != headerSizes.end()) return kindOf(Kind::bmp);
    }
    const auto namedKind = [&](Kind kind) { return std::find(named.begin(), named.end(), kind) != named.end(); };
    if (namedKind(Kind::mpegTransport) && isTransportStream(head)) return kindOf(Kind::mpegTransport);
    if (namedKind(Kind::h264) && isH264Stream(head)) return kindOf(Kind::h264);
    return {};
}

}  // namespace

ContentJudgement judgeContent(std::string_view extension, Bytes head) {
    const std::string lower = asciiLowercased(std::string(extension));
    const auto& table = names();
    const auto name = std::find_if(table.begin(), table.end(), [&](const Name& candidate) {
        return std::find(candidate.extensions.begin(), candidate.extensions.end(), lower) != candidate.extensions.end();
    });
    if (name == table.end()) return {ContentVerdict::itsKind, "a name of no kind compared"};
    const Found found = classify(head, name->kinds);
    if (found.kind) {
        const bool named = std::find(name->kinds.begin(), name->kinds.end(), *found.kind) != name->kinds.end();
        return {named ? ContentVerdict::itsKind : ContentVerdict::anotherMediaKind, std::string(describe(*found.kind))};
    }
    if (!found.damaged.empty()) return {ContentVerdict::notMedia, std::string(found.damaged)};
    return {ContentVerdict::notMedia, "no picture or video"};
}

void requireContentOfItsKind(const std::filesystem::path& file) {
    UniqueFd fd = openRegularFileForReading(file);
    requireContentOfItsKind(fd.get(), file);
}

void requireContentOfItsKind(int fd, const std::filesystem::path& file) {
    std::array<std::uint8_t, kContentSignatureBytes> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const std::size_t count = readChunkAt(fd, head.data() + filled, head.size() - filled, filled);
        if (count == 0) break;
        filled += count;
    }
    if (filled == 0) throw std::system_error(make_error_code(FileContentError::empty), file.string());
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const ContentJudgement judged = judgeContent(extension, Bytes(head.data(), filled));
    switch (judged.verdict) {
        case ContentVerdict::itsKind: return;
        case ContentVerdict::anotherMediaKind:
            TNLogger::shared().info(LogSystem::fileAccess, "The file '{}' holds {}, not what its name says; it is sent as named.",
                                    logExcerpt(file.filename().string()), judged.found);
            return;
        case ContentVerdict::notMedia:
            TNLogger::shared().error(LogSystem::fileAccess, "The file '{}' is not sent: its content is {}.",
                                     logExcerpt(file.filename().string()), judged.found);
            throw std::system_error(make_error_code(FileContentError::contentNotOfItsKind), judged.found);
    }
}

}  // namespace tolvane
