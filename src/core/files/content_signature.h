#pragma once
// What a file is, so that nothing is sent as a photo or a video that is
// neither (a private key or a text called "x.jpg" or "x.cr2"), while a real
// picture under another picture's name (a PNG or a HEIC called ".jpg", as
// several phones and editors write them) is still sent as its name
// classifies it, the mismatch logged.
//
// A kind is known by its structure read far enough to be sure, never by a
// magic prefix alone (`media_structure.h`): a JPEG's segments to its first
// scan, PNG's header chunk and its CRC, GIF's screen and first block, TIFF's
// and BigTIFF's first directory (DNG, CR2, NEF, ARW and most camera RAW), the
// boxes of ISO media (HEIC, AVIF, MP4, MOV, 3GP, CR3: a movie, a movie
// fragment or a picture's metadata among them) and of QuickTime movies
// without a type box, RIFF's WebP and AVI, Matroska's EBML header, ASF's
// header object, MPEG program streams by their packs (VOB, MOD, TOD too),
// Flash video's first tag, Ogg's first pages, and the containers of RAF,
// ORF, RW2, CRW, MRW and X3F. Flaws that decoders read past are taken: a few
// stray bytes between JPEG segments, boxes cut short or padding after a
// movie's boxes, a PNG cut in its image data, a TIFF whose next page was
// cut off, an AVI stream of another kind beside its video (DV's interleaved
// one), a program stream cut at its start however far its next pack lies
// (within a megabyte); a file that ends before anything in it can be shown or
// played is refused as damaged or cut short, not as something else. The weak signatures of MPEG transport streams
// (a sync byte 0x47 every packet) and raw H.264 (a start code and a
// parameter set) count only under their own names. A name of no kind
// listed here is not compared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/files/media_structure.h"

namespace tolvane {

enum class ContentVerdict {
    itsKind,           // the content is what the name says (or the name is of no kind compared)
    anotherMediaKind,  // a picture or video, though not of the named kind: sent as named
    notMedia,          // not a picture or video: refused
    damaged,           // a picture or video cut short or broken before anything in it can be shown or played: refused
};

struct ContentJudgement {
    ContentVerdict verdict = ContentVerdict::notMedia;
    // What the file holds, e.g. "a PNG picture", "not a picture or video",
    // "a GIF header without a valid first block".
    std::string found;
};

// `extension` without the dot, any letter case; `bytes` the whole file.
ContentJudgement judgeContent(std::string_view extension, MediaBytes& bytes);
// The same over a whole file in memory.
ContentJudgement judgeContent(std::string_view extension, std::span<const std::uint8_t> whole);

// Opens `file` as a regular file without blocking, reads its structure
// (a bounded number of small reads) and judges it by the file's extension; logs a picture or video of another
// kind than its name. Throws std::system_error: the errno of open or read,
// FileContentError::notRegularFile, FileContentError::empty (nothing to
// send, whatever the kind), FileContentError::damaged (cut short) or
// FileContentError::contentNotOfItsKind, with what the file holds in its text.
void requireContentOfItsKind(const std::filesystem::path& file);

// What the open regular file `fd` holds, read as the content check reads
// it, the weak kinds counted under the names that promise them: the one
// answer to what kind a file is, which the check judges and the decoders,
// the tags' reader and the thumbnailer hand-off are chosen by. Reads at
// offsets without moving the descriptor's position. Throws std::system_error
// (the errno of fstat or a read).
MediaStructure readFileStructure(int fd, const std::filesystem::path& file);

// The same on `fd`, a regular file already open for reading that `file`
// names (in errors and the log). It is read at offsets without moving the
// descriptor's position, so a reader of the whole file (the
// digest) follows on the same open: one open per file, not one per look.
void requireContentOfItsKind(int fd, const std::filesystem::path& file);

}  // namespace tolvane
