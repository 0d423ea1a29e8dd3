/*
 * Decides whether a file's bytes match the media kind its extension promises. The extension picks
 * an entry in the name table, and readMediaStructure inspects the bytes while allowing only the
 * weak kinds that entry lets count. judgeContent turns the found kind, a cut-short or damaged
 * report, or nothing found into a verdict. requireContentOfItsKind rejects empty files. It logs
 * and throws for damaged or non-media content, and only logs when the content is another media
 * kind.
 */
#include "core/files/content_signature.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "core/files/file_content_error.h"
#include "core/files/regular_file_reader.h"
#include "core/logging/log_excerpt.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"

namespace tolvane {

namespace {

using Kind = MediaKind;
using Bytes = std::span<const std::uint8_t>;

// Each kind's phrase becomes the verdict's `found` text, which is written into log lines and error
// messages.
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
        case Kind::flv: return "a Flash video";
        case Kind::ogg: return "an Ogg video";
    }
    return "an unknown kind";
}

// The kinds a name promises.
struct Name {
    std::vector<std::string_view> extensions;
    std::vector<Kind> kinds;
};

const std::vector<Name>& names() {
    // An entry may list several kinds: "mov" accepts both isoVideo and quickTime, and "orf"
    // accepts its own structure or TIFF.
    static const std::vector<Name> table{
        {{"jpg", "jpeg", "jpe", "jfif"}, {Kind::jpeg}},
        {{"png"}, {Kind::png}},
        {{"gif"}, {Kind::gif}},
        {{"tif", "tiff"}, {Kind::tiff}},
        {{"bmp"}, {Kind::bmp}},
        {{"webp"}, {Kind::webp}},
        {{"heic", "heif", "hif", "avif"}, {Kind::isoPicture}},
        {{"mp4", "m4v", "m4a", "3gp", "3gpp", "3g2", "3gp2", "f4v", "m4p", "mj2", "mqv"}, {Kind::isoVideo}},
        {{"mov", "qt"}, {Kind::isoVideo, Kind::quickTime}},
        {{"avi", "divx"}, {Kind::avi}},
        {{"mkv", "webm", "mk3d"}, {Kind::matroska}},
        // DVD and camcorder files (VOB, MOD, TOD) are MPEG program streams.
        {{"mpg", "mpeg", "mpe", "m1v", "m2v", "m2p", "vob", "mod", "tod"}, {Kind::mpegProgram}},
        {{"wmv", "asf"}, {Kind::asf}},
        {{"flv"}, {Kind::flv}},
        {{"ogv", "ogg"}, {Kind::ogg}},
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

// The kinds whose first bytes are too weak to tell them unless a name promises them.
// (A program stream's pack start code is strong at a file's first byte; one
// found further in, the stream cut at its start, counts only under its name.)
constexpr std::array<Kind, 3> kWeakKinds{Kind::mpegTransport, Kind::h264, Kind::mpegProgram};

// The name's entry of `extension` (any letter case), if it is of a kind compared.
const Name* nameOf(std::string_view extension) {
    // Lowercased first, so "JPG" and "jpg" find the same entry; an extension in no entry,
    // including the empty one, gives nullptr.
    const std::string lower = asciiLowercased(std::string(extension));
    const auto& table = names();
    const auto name = std::find_if(table.begin(), table.end(), [&](const Name& candidate) {
        return std::find(candidate.extensions.begin(), candidate.extensions.end(), lower) != candidate.extensions.end();
    });
    return name == table.end() ? nullptr : &*name;
}

bool isVideo(Kind kind) {
    switch (kind) {
        case Kind::isoVideo:
        case Kind::quickTime:
        case Kind::avi:
        case Kind::matroska:
        case Kind::mpegProgram:
        case Kind::asf:
        case Kind::mpegTransport:
        case Kind::h264:
        case Kind::flv:
        case Kind::ogg: return true;
        default: return false;
    }
}

// The weak kinds a name lets count: its own, and a transport stream under
// any video's name (a camcorder's recording renamed), whose sync bytes over
// several packets no picture's name could explain away.
MediaStructure structureNamed(const Name* name, MediaBytes& bytes) {
    // For "mpg" the list is {mpegProgram, mpegTransport}, for "mov" {mpegTransport}, and for "jpg"
    // or a missing name it stays empty.
    std::vector<Kind> weak;
    if (name) {
        for (const Kind kind : kWeakKinds) {
            if (std::find(name->kinds.begin(), name->kinds.end(), kind) != name->kinds.end()) weak.push_back(kind);
        }
        const bool video = std::any_of(name->kinds.begin(), name->kinds.end(), isVideo);
        if (video && std::find(weak.begin(), weak.end(), Kind::mpegTransport) == weak.end()) weak.push_back(Kind::mpegTransport);
    }
    return readMediaStructure(bytes, weak);
}

MediaBytes fileBytes(int fd, const std::filesystem::path& file) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    // A negative size from fstat is clamped to 0; the reader captures the descriptor by value, so
    // the caller must keep it open while the bytes are read.
    return MediaBytes(static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                      [fd](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
                          return readChunkAt(fd, into, count, offset);
                      });
}

std::string extensionOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // Drops the leading dot: ".JPG" becomes "JPG", and a file without an extension gives an empty
    // text.
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

}  // namespace

ContentJudgement judgeContent(std::string_view extension, MediaBytes& bytes) {
    const Name* name = nameOf(extension);
    // Extensions outside the table are not judged and always pass.
    if (!name) return {ContentVerdict::itsKind, "a name of no kind compared"};
    const MediaStructure found = structureNamed(name, bytes);
    if (found.kind) {
        // A ".orf" file read as TIFF counts as its kind; a ".jpg" whose bytes read as PNG is
        // another media kind.
        const bool named = std::find(name->kinds.begin(), name->kinds.end(), *found.kind) != name->kinds.end();
        return {named ? ContentVerdict::itsKind : ContentVerdict::anotherMediaKind, std::string(describe(*found.kind))};
    }
    // A structure that was cut short is reported as damaged before any other damage text is
    // considered.
    if (found.cutShort) return {ContentVerdict::damaged, std::string(found.damaged)};
    // Damage found in bytes of no recognised kind counts as not media, with the reader's
    // description as the reason.
    if (!found.damaged.empty()) return {ContentVerdict::notMedia, std::string(found.damaged)};
    return {ContentVerdict::notMedia, "not a picture or video"};
}

ContentJudgement judgeContent(std::string_view extension, Bytes whole) {
    // Wraps the in-memory span so both overloads share one judgement path.
    MediaBytes bytes(whole);
    return judgeContent(extension, bytes);
}

MediaStructure readFileStructure(int fd, const std::filesystem::path& file) {
    MediaBytes bytes = fileBytes(fd, file);
    // Reads the structure with the same weak-kind rules as judgeContent, but gives no verdict.
    return structureNamed(nameOf(extensionOf(file)), bytes);
}

void requireContentOfItsKind(const std::filesystem::path& file) {
    // The descriptor is owned here and closed when this returns or throws.
    UniqueFd fd = openRegularFileForReading(file);
    requireContentOfItsKind(fd.get(), file);
}

void requireContentOfItsKind(int fd, const std::filesystem::path& file) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    // A zero-length file is refused before any bytes are read, with its own error code.
    if (status.st_size <= 0) throw std::system_error(make_error_code(FileContentError::empty), file.string());
    MediaBytes bytes = fileBytes(fd, file);
    const ContentJudgement judged = judgeContent(extensionOf(file), bytes);
    switch (judged.verdict) {
        case ContentVerdict::itsKind: return;
        case ContentVerdict::anotherMediaKind:
            // Another media kind only logs and returns: the file is still sent under its given
            // name.
            TNLogger::shared().info(LogSystem::fileAccess, "The file '{}' holds {}, not what its name says; it is sent as named.",
                                    logExcerpt(file.filename().string()), judged.found);
            return;
        case ContentVerdict::damaged:
            TNLogger::shared().error(LogSystem::fileAccess, "The file '{}' is not sent: it is damaged or cut short, {}.",
                                     logExcerpt(file.filename().string()), judged.found);
            throw std::system_error(make_error_code(FileContentError::damaged), judged.found);
        case ContentVerdict::notMedia:
            TNLogger::shared().error(LogSystem::fileAccess, "The file '{}' is not sent: its content is {}.",
                                     logExcerpt(file.filename().string()), judged.found);
            throw std::system_error(make_error_code(FileContentError::contentNotOfItsKind), judged.found);
    }
}

}  // namespace tolvane
