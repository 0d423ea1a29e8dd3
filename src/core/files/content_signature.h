#pragma once
// What a file's first bytes are, so that nothing is sent as a photo or a
// video that is neither (a private key or a text called "x.jpg" or
// "x.cr2"), while a real picture under another picture's name (a PNG or a
// HEIC called ".jpg", as several phones and editors write them) is still
// sent as its name classifies it, the mismatch logged.
//
// A kind is known by more than its first marker: a JPEG's start of image
// must be followed by a marker segment, PNG's signature by its IHDR chunk,
// TIFF's by an offset to its first directory, WebP's RIFF by a VP8 chunk,
// BMP's "BM" by a known header size, and an ISO media file ("ftyp" at 4:
// HEIC, AVIF, MP4, MOV, 3GP, CR3) by a brand of its kind. Camera RAW is
// known by the headers that exist: TIFF's (DNG, CR2, NEF, ARW, PEF, SRW
// and most others), CR3's "crx " brand, RAF's "FUJIFILMCCD-RAW", ORF's
// "IIRO"/"IIRS"/"MMOR", RW2's "IIU\0", CRW's "HEAPCCDR", MRW's "\0MRM" and
// X3F's "FOVb". The weak signatures of MPEG transport streams (a sync byte
// 0x47) and raw H.264 (a start code and a parameter set) count only under
// their own names. A name of no kind listed here is not compared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

// Bytes of the file's start that the comparison reads at most: enough for
// an ISO media file's list of brands.
inline constexpr std::size_t kContentSignatureBytes = 256;

enum class ContentVerdict {
    itsKind,           // the content is what the name says (or the name is of no kind compared)
    anotherMediaKind,  // a picture or video, though not of the named kind: sent as named
    notMedia,          // no picture or video: refused
};

struct ContentJudgement {
    ContentVerdict verdict = ContentVerdict::notMedia;
    // What the start holds, e.g. "a PNG picture", "no picture or video",
    // "a JPEG start of image not followed by a marker segment".
    std::string found;
};

// `extension` without the dot, any letter case; `head` the file's first
// bytes (fewer when the file is shorter).
ContentJudgement judgeContent(std::string_view extension, std::span<const std::uint8_t> head);

// Opens `file` as a regular file without blocking, reads its start and
// judges it by the file's extension; logs a picture or video of another
// kind than its name. Throws std::system_error: the errno of open or read,
// FileContentError::notRegularFile, FileContentError::empty (nothing to
// send, whatever the kind), or FileContentError::contentNotOfItsKind with
// what the start holds in its text.
void requireContentOfItsKind(const std::filesystem::path& file);

// The same on `fd`, a regular file already open for reading that `file`
// names (in errors and the log). The start is read at offset 0 without
// moving the descriptor's position, so a reader of the whole file (the
// digest) follows on the same open: one open per file, not one per look.
void requireContentOfItsKind(int fd, const std::filesystem::path& file);

}  // namespace tolvane
