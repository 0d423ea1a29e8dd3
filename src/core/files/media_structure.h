#pragma once
// Whether a file is of the picture or video kind its first bytes claim,
// read from its structure rather than a magic prefix: a text, an archive or
// a key can begin with any few bytes ("I'm free ..." reads like a
// QuickTime box, a JPEG's six first bytes can be pasted before anything),
// but not with a chain of segments, boxes, chunks or directories whose
// lengths and offsets fit the file and follow each other as that kind's
// writers lay them out.
//
// The checks read the file at offsets through `MediaBytes`, which bounds
// what they may read (a number of small blocks), so a hostile file costs
// at most a few megabytes of reads and never a loop without end. Every
// number is range-checked before it is used as an offset or a length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tolvane {

// A file's bytes as the structure checks read them: its size, and reads at
// an offset through a one-block cache, within a budget of block reads.
class MediaBytes {
public:
    // Reads up to `count` bytes at `offset` into `into`; returns how many
    // (fewer only at the end of the file). May throw (a read error).
    using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t count)>;

    static constexpr std::size_t kBlockBytes = 4096;
    static constexpr int kBlockReads = 1024;

    MediaBytes(std::uint64_t size, ReadAt readAt);
    // The whole file in memory (tests, the fuzzer).
    explicit MediaBytes(std::span<const std::uint8_t> whole);

    std::uint64_t size() const { return size_; }
    // Whether `length` bytes at `offset` lie inside the file (no overflow).
    bool fits(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // Copies `into.size()` (at most kBlockBytes) bytes at `offset`; false
    // when they are not all in the file or the budget of reads is spent.
    bool read(std::uint64_t offset, std::span<std::uint8_t> into);
    std::optional<std::uint8_t> byteAt(std::uint64_t offset);

private:
    std::uint64_t size_ = 0;
    ReadAt readAt_;
    std::uint8_t block_[kBlockBytes] = {};
    std::uint64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    int readsLeft_ = kBlockReads;
};

// The kinds of picture and video the structure checks know.
enum class MediaKind {
    jpeg, png, gif, tiff, bmp, webp, isoPicture, cr3, raf, orf, rw2, crw, mrw, x3f,
    isoVideo, quickTime, avi, matroska, mpegProgram, asf, mpegTransport, h264, flv, ogg,
};

// The class of an ISO media file's brands that tells a video's MIME type
// (a QuickTime movie, 3GPP, 3GPP2, Apple's M4V, or plain MP4).
enum class IsoBrand { none, quickTime, threeGpp, threeGpp2, appleVideo, mp4 };

// What the file is: a kind whose structure holds, or the reason its first
// bytes claim a kind its structure does not hold (`damaged`), or neither
// (no kind's first bytes at all). `cutShort` when the structure held as far
// as the file goes but the file ends before anything in it can be shown or
// played (a copy broken off, a download cut): a damaged picture or video,
// not something else under its name.
struct MediaStructure {
    std::optional<MediaKind> kind;
    std::string_view damaged;
    bool cutShort = false;
    // Of an ISO media kind, the class of its major brand; of a TIFF,
    // whether it is BigTIFF; of Matroska, whether its document type is WebM.
    IsoBrand isoBrand = IsoBrand::none;
    bool bigTiff = false;
    bool webm = false;
    // Of a HEIF or AVIF, that its pictures are a movie's frames with no
    // still picture beside them (an image sequence): pictured as a video is.
    bool imageSequence = false;
    // The kind whose first bytes the file begins with, whether or not its
    // structure holds: a picture cut short goes to its decoder, which tells
    // a size over its limits from a cut.
    std::optional<MediaKind> claimed;
    // Of a kind whose structure holds, that the file ends inside a box, a
    // chunk or before a directory after its movie or picture began (a
    // recording whose end was lost, a picture cut in its data or after its
    // first page): what it holds may play, or may not.
    bool endsEarly = false;
};

// `weakKinds`: kinds whose first bytes are too weak to tell them unless the
// file's name promises them (an MPEG transport stream's sync byte, an
// H.264 stream's start code).
MediaStructure readMediaStructure(MediaBytes& bytes, std::span<const MediaKind> weakKinds);

}  // namespace tolvane
