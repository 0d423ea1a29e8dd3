#include "core/files/media_structure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tolvane {

MediaBytes::MediaBytes(std::uint64_t size, ReadAt readAt) : size_(size), readAt_(std::move(readAt)) {}

MediaBytes::MediaBytes(std::span<const std::uint8_t> whole)
    : size_(whole.size()), readAt_([whole](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
          if (offset >= whole.size()) return 0;
          const std::size_t n = std::min<std::uint64_t>(count, whole.size() - offset);
          std::memcpy(into, whole.data() + offset, n);
          return n;
      }) {}

bool MediaBytes::read(std::uint64_t offset, std::span<std::uint8_t> into) {
    if (into.size() > kBlockBytes || !fits(offset, into.size())) return false;
    if (offset < blockStart_ || offset - blockStart_ + into.size() > blockLength_) {
        if (readsLeft_ <= 0) return false;
        --readsLeft_;
        blockStart_ = offset;
        blockLength_ = 0;
        const std::size_t wanted = std::min<std::uint64_t>(kBlockBytes, size_ - offset);
        while (blockLength_ < wanted) {
            const std::size_t count = readAt_(offset + blockLength_, block_ + blockLength_, wanted - blockLength_);
            if (count == 0) break;  // the file shrank since its size was taken
            blockLength_ += count;
        }
        if (blockLength_ < into.size()) return false;
    }
    std::memcpy(into.data(), block_ + (offset - blockStart_), into.size());
    return true;
}

std::optional<std::uint8_t> MediaBytes::byteAt(std::uint64_t offset) {
    std::uint8_t byte = 0;
    if (!read(offset, {&byte, 1})) return std::nullopt;
    return byte;
}

namespace {

using namespace std::string_view_literals;
using Kind = MediaKind;

MediaStructure kindOf(Kind kind) { return {kind, {}}; }
MediaStructure damaged(std::string_view why) { return {std::nullopt, why}; }
MediaStructure cutShort(std::string_view why) { return {std::nullopt, why, true}; }

// A few bytes at an offset, read whole or not at all.
template <std::size_t N>
struct Window {
    std::array<std::uint8_t, N> b{};
    bool ok = false;
    Window(MediaBytes& bytes, std::uint64_t offset) : ok(bytes.read(offset, b)) {}
    explicit operator bool() const { return ok; }
    std::uint8_t operator[](std::size_t i) const { return b[i]; }
    std::uint16_t be16(std::size_t i) const { return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]); }
    std::uint16_t le16(std::size_t i) const { return static_cast<std::uint16_t>(b[i + 1] << 8 | b[i]); }
    std::uint32_t be32(std::size_t i) const {
        return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3];
    }
    std::uint32_t le32(std::size_t i) const {
        return std::uint32_t{b[i + 3]} << 24 | std::uint32_t{b[i + 2]} << 16 | std::uint32_t{b[i + 1]} << 8 | b[i];
    }
    std::uint64_t be64(std::size_t i) const { return std::uint64_t{be32(i)} << 32 | be32(i + 4); }
    std::uint64_t le64(std::size_t i) const { return std::uint64_t{le32(i + 4)} << 32 | le32(i); }
    std::uint16_t u16(std::size_t i, bool little) const { return little ? le16(i) : be16(i); }
    std::uint32_t u32(std::size_t i, bool little) const { return little ? le32(i) : be32(i); }
    bool is(std::size_t i, std::string_view text) const {
        if (i + text.size() > N) return false;
        return std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                          [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
    }
    std::string_view text(std::size_t i, std::size_t n) const { return {reinterpret_cast<const char*>(b.data()) + i, n}; }
};

// ---- JPEG: marker segments from the start of image to the start of scan.

// A marker that starts a segment with a length, up to and with the first scan.
bool isHeaderSegment(std::uint8_t marker) {
    if (marker >= 0xC0 && marker <= 0xCF) return marker != 0xC8;  // frames, tables; 0xC8 is reserved
    return marker == 0xDA || marker == 0xDB || marker == 0xDD || marker == 0xDE || marker == 0xDF || (marker >= 0xE0 && marker <= 0xEF) ||
           marker == 0xFE || (marker >= 0xF0 && marker <= 0xFD);  // tables, restart interval, application, comment, extensions
}

bool isFrame(std::uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xF7;
}

MediaStructure jpeg(MediaBytes& bytes) {
    constexpr std::string_view why = "a JPEG start of image whose segments do not lead to a scan within the file";
    constexpr std::string_view cut = "a JPEG whose header ends before its first scan";
    constexpr int kMaxSegments = 1024;
    constexpr int kMaxFill = 4096;
    // libjpeg skips any bytes that are no marker before the next one (with
    // a warning), as writers with an off-by-a-few length leave them; a text
    // or key behind a JPEG's start still has to lead to a frame and a scan
    // whose lengths fit. The bound only ends the search.
    constexpr int kMaxStray = 1 << 20;
    std::uint64_t at = 2;
    bool frame = false;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (segment > 0 && at == bytes.size()) return cutShort(cut);
        // A marker is 0xFF and a code; any number of 0xFF fill bytes may come first.
        std::optional<std::uint8_t> code;
        int stray = 0;
        for (;;) {
            while (bytes.byteAt(at) != std::uint8_t{0xFF}) {
                if (!bytes.byteAt(at) || ++stray > kMaxStray) return damaged(why);
                ++at;
            }
            for (int fill = 0; fill < kMaxFill; ++fill) {
                code = bytes.byteAt(++at);
                if (code != std::uint8_t{0xFF}) break;
            }
            if (!code) return stray == 0 ? cutShort(cut) : damaged(why);
            if (*code != 0) break;
            // 0xFF 0x00 is no marker either: skipped with the stray bytes.
            stray += 2;
            ++at;
            if (stray > kMaxStray) return damaged(why);
        }
        if (!isHeaderSegment(*code)) return damaged(why);
        ++at;
        const Window<10> head(bytes, at);
        const Window<2> length(bytes, at);
        if (!length) return cutShort(cut);
        std::uint16_t size = length.be16(0);
        // libjpeg skips an application or comment segment of a length under
        // two (an empty one some writers leave) as its length bytes alone.
        if (size < 2 && (*code == 0xFE || (*code >= 0xE0 && *code <= 0xEF))) size = 2;
        if (size < 2) return damaged(why);
        if (isFrame(*code)) {
            // Length, precision, height, width, component count, three bytes a component.
            if (!head) return cutShort(cut);
            if (size < 11 || head.be16(5) == 0 || head[7] == 0 || size != 8 + 3 * head[7]) return damaged(why);
            frame = true;
        }
        if (*code == 0xDA) {
            // Length, component count (1 to 4), two bytes a component, three of spectral selection.
            const auto components = bytes.byteAt(at + 2);
            if (!components) return cutShort(cut);
            if (!frame || *components < 1 || *components > 4 || size != 6 + 2 * *components) return damaged(why);
            return bytes.fits(at, size) ? kindOf(Kind::jpeg) : cutShort(cut);
        }
        if (!bytes.fits(at, size)) return cutShort(cut);
        at += size;
    }
    return damaged(why);
}

// ---- PNG: the IHDR chunk with its CRC, then chunks that fit the file up to the first image data.

std::uint32_t crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool isChunkType(std::string_view type) {
    return std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

MediaStructure png(MediaBytes& bytes) {
    constexpr std::string_view why = "a PNG signature without a valid header chunk";
    constexpr std::string_view cut = "a PNG cut short before its image data";
    const Window<33> w(bytes, 0);  // signature, IHDR (8 + 13 + 4)
    if (!w) {
        // Shorter than its header: cut short if what there is begins it.
        std::array<std::uint8_t, 16> start{};
        const std::size_t length = std::min<std::uint64_t>(bytes.size(), start.size());
        if (length <= 8 || !bytes.read(0, std::span(start).first(length))) return damaged(why);
        constexpr std::string_view ihdr = "\0\0\0\x0DIHDR"sv;
        const bool begun = std::equal(start.begin() + 8, start.begin() + static_cast<std::ptrdiff_t>(length), ihdr.begin(),
                                      [](std::uint8_t actual, char expected) { return actual == static_cast<std::uint8_t>(expected); });
        return begun ? cutShort(cut) : damaged(why);
    }
    if (!w.is(8, "\0\0\0\x0DIHDR"sv)) return damaged(why);
    const std::uint32_t width = w.be32(16), height = w.be32(20);
    const std::uint8_t depth = w[24], colour = w[25];
    const bool depthFits = (colour == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                           (colour == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                           ((colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16));
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !depthFits || w[26] != 0 ||
        w[27] != 0 || w[28] > 1) {
        return damaged(why);
    }
    if (crc32(std::span(w.b).subspan(12, 17)) != w.be32(29)) return damaged(why);
    constexpr std::string_view chunksWhy = "a PNG whose chunks do not lead to its image data within the file";
    constexpr int kMaxChunks = 256;
    std::uint64_t at = 33;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        const Window<8> header(bytes, at);
        if (!header) return bytes.size() - at < 8 ? cutShort(cut) : damaged(chunksWhy);
        const std::uint32_t length = header.be32(0);
        if (length > 0x7FFFFFFFu || !isChunkType(header.text(4, 4))) return damaged(chunksWhy);
        if (header.is(4, "IDAT"sv)) {
            // Image data begun in the file is a picture, cut or not: its decoder
            // draws the rows it holds, and a single-chunk encoder's one cut
            // image chunk is no less a picture than a cut among small ones.
            if (!bytes.fits(at + 8, 1)) return cutShort(cut);
            MediaStructure found = kindOf(Kind::png);
            found.endsEarly = !bytes.fits(at + 8, std::uint64_t{length} + 4);
            return found;
        }
        // The header's CRC held: a chunk running past the end is a file cut short.
        if (!bytes.fits(at + 8, std::uint64_t{length} + 4)) return cutShort(cut);
        if (header.is(4, "IEND"sv)) return damaged(chunksWhy);
        at += 12 + std::uint64_t{length};
    }
    return damaged(chunksWhy);
}

// ---- GIF: the logical screen descriptor, its colour table, the first block.

MediaStructure gif(MediaBytes& bytes) {
    constexpr std::string_view why = "a GIF header without a valid first block";
    constexpr std::string_view cut = "a GIF cut short in its first block";
    const Window<13> screen(bytes, 0);
    if (!screen) return cutShort(cut);
    std::uint64_t at = 13;
    if (screen[10] & 0x80) at += 3u << ((screen[10] & 7) + 1);
    // A screen alone, nothing after it, is no picture; one cut in its colour table is.
    if (at > bytes.size()) return cutShort(cut);
    const auto block = bytes.byteAt(at);
    if (block == std::uint8_t{0x21}) {
        // An extension: its label and first sub-block, whose size the label fixes for most.
        const Window<3> ext(bytes, at);
        if (!ext) return cutShort(cut);
        const std::uint8_t label = ext[1], size = ext[2];
        const bool fits = (label == 0xF9 && size == 4) || (label == 0xFF && size == 11) || (label == 0x01 && size == 12) ||
                          label == 0xFE;
        if (!fits) return damaged(why);
        return bytes.fits(at + 3, std::uint64_t{size} + 1) ? kindOf(Kind::gif) : cutShort(cut);
    }
    if (block == std::uint8_t{0x2C}) {
        // An image descriptor, its own colour table and the LZW code size.
        const Window<10> image(bytes, at);
        if (!image) return cutShort(cut);
        if (image.le16(5) == 0 || image.le16(7) == 0) return damaged(why);
        at += 10;
        if (image[9] & 0x80) at += 3u << ((image[9] & 7) + 1);
        const auto codeSize = bytes.byteAt(at);
        if (!codeSize) return cutShort(cut);
        if (*codeSize < 1 || *codeSize > 11) return damaged(why);
        return bytes.fits(at + 1, 1) ? kindOf(Kind::gif) : cutShort(cut);
    }
    return damaged(why);
}

// ---- TIFF and the RAW formats built on it: the first directory's entries.

// `big`: BigTIFF, whose offsets and counts take eight bytes and whose
// entries twenty, as scanners and stitching programs write files past 4 GB.
MediaStructure tiffDirectory(MediaBytes& bytes, bool little, Kind kind, bool big = false) {
    constexpr std::string_view why = "a TIFF header whose first directory does not fit the file";
    constexpr std::string_view cut = "a TIFF cut short before the end of its first directory";
    constexpr std::uint64_t kMaxEntries = 2048;
    // Bytes a value of each type takes; 16 to 18 (eight-byte integers and directory offsets) only in BigTIFF.
    static constexpr std::array<std::uint8_t, 19> typeSizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    const std::uint64_t offsetBytes = big ? 8 : 4, countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
    const Window<16> bigHeader(bytes, 0);
    const Window<8> header(bytes, 0);
    if (big ? !bigHeader : !header) return cutShort(cut);
    if (big && (bigHeader.u16(4, little) != 8 || bigHeader.u16(6, little) != 0)) return damaged(why);
    const auto offsetAt = [&](const auto& window, std::size_t i) -> std::uint64_t {
        return big ? (little ? window.le64(i) : window.be64(i)) : window.u32(i, little);
    };
    const std::uint64_t directory = big ? offsetAt(bigHeader, 8) : header.u32(4, little);
    if (directory < (big ? 16u : 8u)) return damaged(why);
    const Window<8> count(bytes, directory);
    if (!bytes.fits(directory, countBytes)) return cutShort(cut);
    const Window<2> shortCount(bytes, directory);
    const std::uint64_t entries = big ? (count ? offsetAt(count, 0) : 0) : shortCount.u16(0, little);
    if (big && !count) return cutShort(cut);
    if (entries == 0 || entries > kMaxEntries) return damaged(why);
    const std::uint64_t table = directory + countBytes;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const Window<20> entry(bytes, table + i * entryBytes);
        if (!bytes.fits(table + i * entryBytes, entryBytes)) return cutShort(cut);
        const Window<12> shortEntry(bytes, table + i * entryBytes);
        if (big ? !entry : !shortEntry) return cutShort(cut);
        const std::uint16_t type = big ? entry.u16(2, little) : shortEntry.u16(2, little);
        if (type == 0 || type >= typeSizes.size() || typeSizes[type] == 0 || (!big && type > 13)) return damaged(why);
        const std::uint64_t values = big ? offsetAt(entry, 4) : shortEntry.u32(4, little);
        if (values > (std::uint64_t{1} << 40)) return damaged(why);
        const std::uint64_t length = values * typeSizes[type];
        const std::uint64_t valueAt = big ? offsetAt(entry, 12) : shortEntry.u32(8, little);
        if (length > offsetBytes && !bytes.fits(valueAt, length)) return cutShort(cut);
    }
    const std::uint64_t nextAt = table + entries * entryBytes;
    const Window<8> next(bytes, nextAt);
    const Window<4> shortNext(bytes, nextAt);
    if (big ? !next : !shortNext) return cutShort(cut);
    const std::uint64_t nextDirectory = big ? offsetAt(next, 0) : shortNext.u32(0, little);
    if (nextDirectory != 0 && nextDirectory < (big ? 16u : 8u)) return damaged(why);
    // A next directory past the end is a file of several pages cut after
    // its first, which is whole: its decoder draws that page.
    MediaStructure found = kindOf(kind);
    found.bigTiff = big;
    found.endsEarly = nextDirectory != 0 && !bytes.fits(nextDirectory, countBytes);
    return found;
}

// ---- ISO base media and QuickTime: boxes whose sizes fit the file.

struct Box {
    std::uint64_t start = 0;
    std::uint64_t size = 0;  // the whole box, header included
    std::uint64_t header = 8;
    std::string type;
    bool whole = true;  // the box fits the file
};

// The header of the box at `at`, whether or not its size fits the file (a
// size of 0 runs to the end); none where not even its header is there or
// its size is less than its header.
std::optional<Box> boxHeadAt(MediaBytes& bytes, std::uint64_t at) {
    const Window<8> shortBox(bytes, at);
    if (!shortBox) return std::nullopt;
    Box box{at, shortBox.be32(0), 8, std::string(shortBox.text(4, 4))};
    if (box.size == 0) {
        box.size = bytes.size() - at;
    } else if (box.size == 1) {
        const Window<16> w(bytes, at);
        if (!w) return std::nullopt;
        box.size = w.be64(8);
        box.header = 16;
    }
    if (box.size < box.header) return std::nullopt;
    box.whole = bytes.fits(at, box.size);
    return box;
}

// The box at `at`, when its size fits the file.
std::optional<Box> boxAt(MediaBytes& bytes, std::uint64_t at) {
    auto box = boxHeadAt(bytes, at);
    if (!box || !box->whole) return std::nullopt;
    return box;
}

bool isOneOf(std::string_view type, std::span<const std::string_view> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// What a movie box begins with (a CR3's begins with its maker's "uuid" box).
constexpr std::array<std::string_view, 14> kMovieChildren{"mvhd"sv, "trak"sv, "udta"sv, "cmov"sv, "iods"sv,
                                                          "meta"sv, "prfl"sv, "clip"sv, "ctab"sv, "rmra"sv,
                                                          "free"sv, "skip"sv, "wide"sv, "uuid"sv};

// Whether the children of `box` follow each other from `first` to its end
// (read up to a bound: a long movie box is taken after its first children).
bool childrenFill(MediaBytes& bytes, const Box& box, std::uint64_t first) {
    constexpr int kMaxChildren = 64;
    const std::uint64_t end = box.start + box.size;
    std::uint64_t at = first;
    for (int count = 0; count < kMaxChildren && at < end; ++count) {
        if (end - at < 8) return true;  // QuickTime's four-byte terminator of a container
        const auto child = boxAt(bytes, at);
        if (!child || child->size > end - at) return false;
        at += child->size;
    }
    return true;  // filled, or taken after its first children
}

// Whether the children of `box` follow each other from its start, none
// past its end, and among them are every one of `needed` (one of them for
// each, whole). A box cut short by the file's end is read up to the cut, a
// child cut there ending the reading: a movie at the end of a recording cut
// by a few bytes still holds its header and tracks.
bool holdsChildren(MediaBytes& bytes, const Box& box, std::span<const std::string_view> needed) {
    constexpr int kMaxChildren = 64;
    const std::uint64_t end = box.start + box.size;
    const std::uint64_t readable = std::min(end, bytes.size());
    std::uint64_t at = box.start + box.header;
    std::uint32_t found = 0;
    for (int count = 0; count < kMaxChildren && at < readable; ++count) {
        if (readable - at < 8) break;  // QuickTime's four-byte terminator of a container, or the cut
        const auto child = boxHeadAt(bytes, at);
        if (!child || child->size > end - at) return false;
        if (!child->whole) break;
        for (std::size_t i = 0; i < needed.size(); ++i) {
            if (child->type == needed[i]) found |= 1u << i;
        }
        at += child->size;
    }
    return found == (1u << needed.size()) - 1;
}

// A movie box whose first child is one a movie box holds, with its header
// and a track (or the compressed movie of older QuickTime): one that holds
// nothing, or only a reserve or user data, is no movie whatever follows.
bool isMovie(MediaBytes& bytes, const Box& box) {
    if (box.type != "moov" || box.size < box.header + 8) return false;
    const auto child = boxHeadAt(bytes, box.start + box.header);
    if (!child || child->size > box.size - box.header || !isOneOf(child->type, kMovieChildren)) return false;
    static constexpr std::array<std::string_view, 2> movie{"mvhd"sv, "trak"sv};
    static constexpr std::array<std::string_view, 1> compressed{"cmov"sv};
    return holdsChildren(bytes, box, movie) || holdsChildren(bytes, box, compressed);
}

// A movie fragment: its header first, then a track fragment among its children.
bool isFragment(MediaBytes& bytes, const Box& box) {
    if (box.type != "moof" || !box.whole || box.size < box.header + 8) return false;
    const auto child = boxAt(bytes, box.start + box.header);
    static constexpr std::array<std::string_view, 2> fragment{"mfhd"sv, "traf"sv};
    return child && child->type == "mfhd" && childrenFill(bytes, box, box.start + box.header) &&
           holdsChildren(bytes, box, fragment);
}

// A metadata box (a full box in ISO media, a plain one in QuickTime) whose first child is its handler.
bool isMetadata(MediaBytes& bytes, const Box& box) {
    if (box.type != "meta") return false;
    for (const std::uint64_t skip : {4, 0}) {
        if (box.size < box.header + skip + 8) continue;
        const auto child = boxAt(bytes, box.start + box.header + skip);
        if (child && child->type == "hdlr" && child->size <= box.size - box.header - skip) return true;
    }
    return false;
}

// The metadata box of an ISO picture (HEIF, AVIF): a full box whose
// handler is "pict", its children filling it.
bool isPictureMetadata(MediaBytes& bytes, const Box& box) {
    if (box.type != "meta" || !box.whole || box.size < box.header + 4 + 8) return false;
    const std::uint64_t first = box.start + box.header + 4;
    const auto handler = boxAt(bytes, first);
    if (!handler || handler->type != "hdlr" || handler->size < 8 + 4 + 4 + 4 || handler->size > box.size - box.header - 4) {
        return false;
    }
    const Window<4> kind(bytes, handler->start + 16);
    return kind && kind.is(0, "pict"sv) && childrenFill(bytes, box, first);
}

// ---- What an ISO movie's tracks and a picture's items describe: a codec
// named and data where the structure says. A box cut by the file's end is
// read as far as it goes, so a recording cut short is read like a whole one.

// The first child of `parent` of `type`, `skip` bytes after the parent's
// header (a full box's version and flags), whole or cut by the file's end.
std::optional<Box> childOf(MediaBytes& bytes, const Box& parent, std::string_view type, std::uint64_t skip = 0) {
    constexpr int kMaxChildren = 64;
    const std::uint64_t end = parent.start + parent.size;
    const std::uint64_t readable = std::min(end, bytes.size());
    std::uint64_t at = parent.start + parent.header + skip;
    for (int count = 0; count < kMaxChildren && at < readable && readable - at >= 8; ++count) {
        const auto child = boxHeadAt(bytes, at);
        if (!child || child->size > end - at) return std::nullopt;
        if (child->type == type) return child;
        at += child->size;
    }
    return std::nullopt;
}

// A sample entry's or an item's format: four letters, digits or spaces, not all spaces.
bool isFormatName(std::string_view code) {
    const auto fits = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.'; };
    return std::all_of(code.begin(), code.end(), fits) && code != "    "sv;
}

// Whether the sample table's description holds an entry that names its format (the codec).
bool namesCodec(MediaBytes& bytes, const Box& table) {
    const auto description = childOf(bytes, table, "stsd");
    if (!description) return false;
    // Version and flags, the entry count, then the first entry's size and format.
    const Window<16> w(bytes, description->start + description->header);
    const std::uint64_t room = description->size - description->header - 8;
    return w && w.be32(4) >= 1 && w.be32(8) >= 16 && w.be32(8) <= room && isFormatName(w.text(12, 4));
}

// The number of samples the table's sizes count.
std::uint32_t sampleCount(MediaBytes& bytes, const Box& table) {
    for (const std::string_view type : {"stsz"sv, "stz2"sv}) {
        const auto sizes = childOf(bytes, table, type);
        if (!sizes) continue;
        const Window<12> w(bytes, sizes->start + sizes->header);  // version and flags, a size or field size, the count
        return w ? w.be32(8) : 0;
    }
    return 0;
}

// The offset in the file of the table's first chunk, if it has one.
std::optional<std::uint64_t> firstChunkOffset(MediaBytes& bytes, const Box& table) {
    if (const auto offsets = childOf(bytes, table, "stco")) {
        const Window<12> w(bytes, offsets->start + offsets->header);
        if (w && w.be32(4) > 0) return w.be32(8);
    }
    if (const auto offsets = childOf(bytes, table, "co64")) {
        const Window<16> w(bytes, offsets->start + offsets->header);
        if (w && w.be32(4) > 0) return w.be64(8);
    }
    return std::nullopt;
}

// What a movie's tracks describe: samples whose data begins inside the file,
// samples whose data lies past its end (a movie first, the file cut after
// it), only a codec (its samples in fragments after the movie), or nothing.
enum class MovieData { nothing, fragmentsToCome, pastTheEnd, samples };

MovieData trackData(MediaBytes& bytes, const Box& track) {
    const auto media = childOf(bytes, track, "mdia");
    const auto information = media ? childOf(bytes, *media, "minf") : std::nullopt;
    const auto table = information ? childOf(bytes, *information, "stbl") : std::nullopt;
    if (!table || !namesCodec(bytes, *table)) return MovieData::nothing;
    const auto offset = firstChunkOffset(bytes, *table);
    if (sampleCount(bytes, *table) == 0 || !offset) return MovieData::fragmentsToCome;
    return *offset < bytes.size() ? MovieData::samples : MovieData::pastTheEnd;
}

MovieData movieData(MediaBytes& bytes, const Box& movie) {
    constexpr int kMaxChildren = 64;
    const std::uint64_t end = movie.start + movie.size;
    const std::uint64_t readable = std::min(end, bytes.size());
    MovieData best = MovieData::nothing;
    std::uint64_t at = movie.start + movie.header;
    for (int count = 0; count < kMaxChildren && at < readable && readable - at >= 8; ++count) {
        const auto child = boxHeadAt(bytes, at);
        if (!child || child->size > end - at) break;
        // A compressed movie (older QuickTime) is not read further.
        if (child->type == "cmov") return MovieData::samples;
        if (child->type == "trak") best = std::max(best, trackData(bytes, *child));
        if (best == MovieData::samples) break;
        at += child->size;
    }
    return best;
}

// A track fragment that runs samples: its header, and a run of at least one sample.
bool fragmentRunsSamples(MediaBytes& bytes, const Box& fragment) {
    const auto track = childOf(bytes, fragment, "traf");
    if (!track || !childOf(bytes, *track, "tfhd")) return false;
    const auto run = childOf(bytes, *track, "trun");
    const Window<8> w(bytes, run ? run->start + run->header : 0);  // version and flags, the sample count
    return run && w && w.be32(4) > 0;
}

// Item types a picture's decoder reads: coded images and the derived ones built of them.
bool isCodedItem(std::string_view type) {
    static constexpr std::array<std::string_view, 12> types{"hvc1"sv, "hev1"sv, "av01"sv, "avc1"sv, "jpeg"sv, "j2k1"sv,
                                                            "vvc1"sv, "unci"sv, "grid"sv, "iden"sv, "iovl"sv, "tmap"sv};
    return isOneOf(type, types);
}

// Whether the item information names a coded image among its entries.
bool namesCodedItem(MediaBytes& bytes, const Box& metadata) {
    const auto information = childOf(bytes, metadata, "iinf", 4);
    const auto version = information ? bytes.byteAt(information->start + information->header) : std::nullopt;
    if (!version) return false;
    const std::uint64_t first = *version == 0 ? 6 : 8;  // version and flags, then a count of two or four bytes
    if (information->size < information->header + first) return false;
    constexpr int kMaxEntries = 64;
    const std::uint64_t end = information->start + information->size;
    std::uint64_t at = information->start + information->header + first;
    for (int count = 0; count < kMaxEntries && at < end && end - at >= 8; ++count) {
        const auto entry = boxAt(bytes, at);
        if (!entry || entry->size > end - at || entry->type != "infe") return false;
        // Version 2 or 3: the item's number (two or four bytes), its protection, its type.
        const Window<14> w(bytes, entry->start + entry->header);
        if (w && (w[0] == 2 || w[0] == 3) && isCodedItem(w.text(w[0] == 2 ? 8 : 10, 4))) return true;
        at += entry->size;
    }
    return false;
}

// Reads big-endian numbers of zero to eight bytes one after another.
struct NumberReader {
    MediaBytes& bytes;
    std::uint64_t at;
    bool ok = true;
    std::uint64_t next(unsigned size) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size && ok; ++i) {
            const auto byte = bytes.byteAt(at++);
            ok = byte.has_value();
            value = value << 8 | byte.value_or(0);
        }
        return value;
    }
};

// Where a picture's item locations put its data: inside the file, in the
// metadata's own data box, past the file's end (cut short), or nowhere.
MovieData itemData(MediaBytes& bytes, const Box& metadata) {
    const auto locations = childOf(bytes, metadata, "iloc", 4);
    if (!locations) return MovieData::nothing;
    NumberReader read{bytes, locations->start + locations->header};
    const auto version = read.next(1);
    read.next(3);
    const auto sizes = read.next(1), moreSizes = read.next(1);
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = moreSizes >> 4;
    const unsigned indexSize = version == 1 || version == 2 ? moreSizes & 15 : 0;
    const auto valid = [](unsigned size) { return size == 0 || size == 4 || size == 8; };
    if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseSize) || !valid(indexSize)) return MovieData::nothing;
    const auto items = read.next(version < 2 ? 2 : 4);
    constexpr std::uint64_t kMaxItems = 64, kMaxExtents = 64;
    MovieData best = MovieData::nothing;
    for (std::uint64_t item = 0; item < std::min(items, kMaxItems) && read.ok; ++item) {
        read.next(version < 2 ? 2 : 4);
        const auto method = version == 0 ? 0 : read.next(2) & 15;
        const auto reference = read.next(2);
        const auto base = read.next(baseSize);
        const auto extents = read.next(2);
        for (std::uint64_t extent = 0; extent < std::min(extents, kMaxExtents) && read.ok; ++extent) {
            read.next(indexSize);
            const auto offset = read.next(offsetSize);
            read.next(lengthSize);
            if (!read.ok || reference != 0) continue;  // data in another file is none here
            if (method == 1) best = childOf(bytes, metadata, "idat", 4) ? MovieData::samples : best;
            else if (method == 0) best = std::max(best, offset < ~std::uint64_t{0} && bytes.fits(base, offset + 1) ? MovieData::samples : MovieData::pastTheEnd);
        }
        if (best == MovieData::samples) break;
    }
    return best;
}

// What a picture's metadata describes: a coded item whose data lies where its location says.
MovieData pictureData(MediaBytes& bytes, const Box& metadata) {
    return namesCodedItem(bytes, metadata) ? itemData(bytes, metadata) : MovieData::nothing;
}

bool isPictureBrand(std::string_view brand) {
    static constexpr std::array<std::string_view, 12> brands{"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv,
                                                             "mif1"sv, "msf1"sv, "mif2"sv, "avif"sv, "avis"sv, "avio"sv};
    return isOneOf(brand, brands);
}

bool isVideoBrand(std::string_view brand) {
    static constexpr std::array<std::string_view, 26> brands{
        "isom"sv, "iso2"sv, "iso3"sv, "iso4"sv, "iso5"sv, "iso6"sv, "iso8"sv, "iso9"sv, "mp41"sv,
        "mp42"sv, "mp71"sv, "avc1"sv, "qt  "sv, "M4V "sv, "M4VH"sv, "M4VP"sv, "M4A "sv, "M4B "sv,
        "f4v "sv, "mmp4"sv, "MSNV"sv, "dash"sv, "XAVC"sv, "kddi"sv, "hvc1"sv, "av01"sv};
    // The 3GPP family: 3gp4 to 3gp9, 3g2a..., 3ge6, 3gg6, 3gs7 ...
    return isOneOf(brand, brands) || (brand.size() == 4 && brand.substr(0, 2) == "3g"sv);
}

// The class of a major brand, which names a video's MIME type.
IsoBrand brandClass(std::string_view major) {
    if (major == "qt  "sv) return IsoBrand::quickTime;
    if (major.substr(0, 3) == "3g2"sv) return IsoBrand::threeGpp2;
    if (major.substr(0, 2) == "3g"sv) return IsoBrand::threeGpp;
    if (major == "M4V "sv || major == "M4VH"sv || major == "M4VP"sv) return IsoBrand::appleVideo;
    return IsoBrand::mp4;
}

// An ISO base media file: its type box's brands, then top-level boxes among
// which a movie (or a movie fragment) or a picture's metadata holds. What
// follows those may be cut short or padded (a recording broken off, a
// writer's reserve): decoders play such files. A file that ends before
// them, in a box it began, is cut short; one whose boxes end or turn to
// something else without them holds no picture or video.
MediaStructure isoMedia(MediaBytes& bytes) {
    constexpr std::string_view why = "an ISO media type box not followed by a picture's or a video's boxes";
    constexpr std::string_view noMovie = "an ISO media file without a movie or a picture in its boxes";
    constexpr std::string_view cut = "an ISO media file cut short before its movie or picture";
    constexpr std::string_view noSamples = "an ISO media movie whose tracks name no codec or samples";
    constexpr std::string_view noItems = "an ISO media picture whose items name no coded image or its data";
    constexpr std::uint32_t kMaxTypeBox = 1024;
    const Window<4> size(bytes, 0);
    const std::uint32_t typeSize = size ? size.be32(0) : 0;
    if (typeSize < 16 || typeSize > kMaxTypeBox || typeSize % 4 != 0) return damaged(why);
    if (!bytes.fits(0, typeSize)) return cutShort(cut);
    Window<kMaxTypeBox> type(bytes, 0);
    if (!type) {
        // Shorter than the window: read what the box holds.
        type.ok = bytes.read(0, std::span(type.b).first(typeSize));
        if (!type) return damaged(why);
    }
    std::optional<Kind> kind;
    for (std::uint32_t offset = 8; offset + 4 <= typeSize; offset += offset == 8 ? 8 : 4) {
        const std::string_view brand = type.text(offset, 4);
        if (brand == "crx "sv) kind = Kind::cr3;
        else if (isPictureBrand(brand) && kind != Kind::cr3) kind = Kind::isoPicture;
        else if (isVideoBrand(brand) && !kind) kind = Kind::isoVideo;
    }
    if (!kind) return damaged("an ISO media file of a brand that is not a picture or video");
    static constexpr std::array<std::string_view, 19> topBoxes{
        "moov"sv, "moof"sv, "meta"sv, "mdat"sv, "free"sv, "skip"sv, "wide"sv, "uuid"sv, "pdin"sv, "sidx"sv,
        "styp"sv, "junk"sv, "pnot"sv, "prft"sv, "emsg"sv, "bloc"sv, "mfra"sv, "ssix"sv, "udta"sv};
    constexpr int kMaxBoxes = 256;
    bool movie = false, picture = false;
    // A movie whose samples are yet to come (in fragments, or past the end of a file cut short).
    bool fragmentsToCome = false, fragmentSeen = false, dataPastTheEnd = false;
    // The file ends inside a box after the movie or picture began.
    bool endsEarly = false;
    std::uint64_t at = typeSize;
    for (int count = 0; count < kMaxBoxes && at < bytes.size(); ++count) {
        const auto box = boxHeadAt(bytes, at);
        // The first box after the type box must be one of these; later, a
        // box of a maker's own type is passed over, and what is no box at
        // all is padding.
        const bool known = box && isOneOf(box->type, topBoxes);
        const auto printable = [](char c) { return c >= 0x20 && c <= 0x7E; };
        if (!box || !std::all_of(box->type.begin(), box->type.end(), printable) || (count == 0 && !known)) {
            if (count == 0 && bytes.size() - at >= 8) return damaged(why);
            break;
        }
        if (!box->whole) {
            endsEarly = known;
            if (movie || picture) break;  // the last box cut short
            if (!known) break;
            // The media data after a fragment, cut short: the fragment's samples begin in it.
            if (box->type == "mdat" && fragmentSeen) {
                movie = true;
                break;
            }
            // A movie at the end of a recording cut short, its header and a track whole.
            if (isMovie(bytes, *box) && movieData(bytes, *box) == MovieData::samples) {
                movie = true;
                break;
            }
            return cutShort(cut);
        }
        if (box->type == "moov") {
            if (!isMovie(bytes, *box)) return damaged(why);
            const MovieData data = movieData(bytes, *box);
            if (data == MovieData::nothing) return damaged(noSamples);
            movie = movie || data == MovieData::samples;
            fragmentsToCome = fragmentsToCome || data == MovieData::fragmentsToCome;
            dataPastTheEnd = dataPastTheEnd || data == MovieData::pastTheEnd;
        }
        if (box->type == "moof") {
            if (!isFragment(bytes, *box) || !fragmentRunsSamples(bytes, *box)) return damaged(why);
            fragmentSeen = fragmentsToCome;
        }
        if (box->type == "mdat" && fragmentSeen) movie = true;
        if (isPictureMetadata(bytes, *box)) {
            const MovieData data = pictureData(bytes, *box);
            if (data == MovieData::nothing) return damaged(noItems);
            picture = picture || data == MovieData::samples;
            dataPastTheEnd = dataPastTheEnd || data == MovieData::pastTheEnd;
        }
        at += box->size;
    }
    MediaStructure found = kindOf(*kind);
    found.isoBrand = brandClass(type.text(8, 4));
    found.endsEarly = endsEarly;
    if (movie) {
        found.imageSequence = *kind == Kind::isoPicture && !picture;
        return found;
    }
    if (picture) {
        if (*kind == Kind::isoVideo) found.kind = Kind::isoPicture;
        return found;
    }
    // Fewer bytes than a box header left: a box cut in its header.
    if (at < bytes.size() && bytes.size() - at < 8 && at > typeSize) return cutShort(cut);
    // A movie or picture whose data the file ends before.
    if (dataPastTheEnd || (fragmentsToCome && at >= bytes.size())) return cutShort(cut);
    return damaged(noMovie);
}

// A QuickTime movie without a type box, as older cameras write it: leading
// boxes (a "wide" or "free" reserve, a preview), the media data, and a movie
// box somewhere among the top-level boxes, every one before it fitting the
// file. A file that ends in its movie box, or in a box after one that
// fits, is cut short.
MediaStructure quickTimeMovie() {
    MediaStructure found = kindOf(Kind::quickTime);
    found.isoBrand = IsoBrand::quickTime;
    return found;
}

MediaStructure quickTime(MediaBytes& bytes) {
    constexpr std::string_view why = "QuickTime boxes that do not fit the file or hold no movie";
    constexpr std::string_view cut = "a QuickTime movie cut short before its movie box";
    constexpr int kMaxBoxes = 32;
    static constexpr std::array<std::string_view, 9> leading{"mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv,
                                                             "PICT"sv, "junk"sv, "uuid"sv, "meta"sv};
    std::uint64_t at = 0;
    for (int count = 0; count < kMaxBoxes && at < bytes.size(); ++count) {
        const auto box = boxHeadAt(bytes, at);
        if (!box) return damaged(why);
        if (!box->whole) {
            // A movie box whose first child holds, the media data a movie begins with,
            // or a leading box after a whole one.
            if (box->type == "moov") {
                if (isMovie(bytes, *box) && movieData(bytes, *box) == MovieData::samples) {
                    MediaStructure found = quickTimeMovie();
                    found.endsEarly = true;
                    return found;
                }
                const auto child = boxHeadAt(bytes, box->start + box->header);
                if (child && isOneOf(child->type, kMovieChildren)) return cutShort(cut);
            }
            const bool begun = count > 0 ? isOneOf(box->type, leading) : box->type == "mdat";
            return begun ? cutShort(cut) : damaged(why);
        }
        if (isMovie(bytes, *box)) {
            switch (movieData(bytes, *box)) {
                case MovieData::samples: return quickTimeMovie();
                case MovieData::pastTheEnd: return cutShort(cut);
                default: return damaged(why);
            }
        }
        if (!isOneOf(box->type, leading) || (box->type == "meta" && !isMetadata(bytes, *box))) return damaged(why);
        at += box->size;
    }
    return damaged(why);
}

// ---- RIFF: WebP and AVI.

MediaStructure webp(MediaBytes& bytes) {
    constexpr std::string_view why = "a WebP header without a valid image chunk";
    constexpr std::string_view cut = "a WebP picture cut short";
    const Window<20> w(bytes, 0);
    if (!w) return cutShort(cut);
    const std::uint32_t riff = w.le32(4), chunk = w.le32(16);
    if (riff < 4 + 8 + 5 || chunk > riff - 12) return damaged(why);
    if (w.is(12, "VP8 "sv)) {
        const Window<6> frame(bytes, 20);  // a frame tag, then the key frame's start code
        if (!frame) return cutShort(cut);
        if (chunk < 10 || !frame.is(3, "\x9D\x01\x2A"sv)) return damaged(why);
    } else if (w.is(12, "VP8L"sv)) {
        const auto signature = bytes.byteAt(20);
        if (!signature) return cutShort(cut);
        if (chunk < 5 || *signature != 0x2F) return damaged(why);
    } else if (!w.is(12, "VP8X"sv) || chunk < 10) {
        return damaged(why);
    }
    return bytes.fits(8, riff) ? kindOf(Kind::webp) : cutShort(cut);
}

bool isFourCc(std::string_view code) {
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The chunk at `at` among chunks that end at `end`: its name and size, when
// its header fits before `end`.
struct Chunk {
    std::uint64_t start = 0;
    std::uint64_t size = 0;  // of its data
    std::string name;
    std::string listType;  // a list's type, "" for a plain chunk
};

std::optional<Chunk> chunkAt(MediaBytes& bytes, std::uint64_t at, std::uint64_t end) {
    const Window<12> w(bytes, at);
    if (at >= end || end - at < 8 || !bytes.fits(at, 8)) return std::nullopt;
    const Window<8> head(bytes, at);
    if (!head || !isFourCc(head.text(0, 4))) return std::nullopt;
    Chunk chunk{at, head.le32(4), std::string(head.text(0, 4)), {}};
    if (chunk.name == "LIST" && w) chunk.listType = std::string(w.text(8, 4));
    return chunk;
}

// What a stream's list says it carries: video or sound whose format names
// its codec (a bitmap header with a size, a wave format with channels), or
// DV's interleaved picture and sound (a camcorder's type-1 file: one
// 'iavs' stream whose format is the DV settings block), each a stream a
// player shows; or a stream of another kind (text, MIDI) with its header,
// which players pass over beside the others; or nothing a stream is made of.
enum class StreamCarries { nothing, media, other };

StreamCarries streamCarries(MediaBytes& bytes, const Chunk& list) {
    const std::uint64_t end = list.start + 8 + list.size;
    std::string type;
    bool format = false;
    std::uint64_t at = list.start + 12;
    for (int count = 0; count < 16; ++count) {
        const auto chunk = chunkAt(bytes, at, end);
        if (!chunk || chunk->size > end - at - 8) break;
        const Window<16> w(bytes, at + 8);
        if (chunk->name == "strh" && chunk->size >= 48 && w) type = std::string(w.text(0, 4));
        if (chunk->name == "strf" && w && !type.empty()) {
            // A bitmap header's size, width and height; a wave format's tag and channels.
            if (type == "vids") format = chunk->size >= 40 && w.le32(0) >= 40 && w.le32(4) != 0 && w.le32(8) != 0;
            if (type == "auds") format = chunk->size >= 14 && w.le16(0) != 0 && w.le16(2) != 0;
            if (type == "iavs" || type == "ivas") format = chunk->size >= 32;
        }
        at += 8 + chunk->size + (chunk->size & 1);
    }
    if (type.empty() || !isFourCc(type)) return StreamCarries::nothing;
    const bool media = type == "vids" || type == "auds" || type == "iavs" || type == "ivas";
    if (!media) return StreamCarries::other;
    return format ? StreamCarries::media : StreamCarries::nothing;
}

// The number of streams the header list's stream lists describe, at least
// one of them a picture or sound a player shows; none when a video or sound
// stream names no codec, no stream carries either, or the chunks do not
// follow each other.
int streamsNamingCodecs(MediaBytes& bytes, std::uint64_t at, std::uint64_t end) {
    int streams = 0;
    bool media = false;
    for (int count = 0; count < 64 && at < end; ++count) {
        const auto chunk = chunkAt(bytes, at, end);
        if (!chunk || chunk->size > end - at - 8) return 0;
        if (chunk->name == "LIST" && chunk->listType == "strl") {
            const StreamCarries carries = streamCarries(bytes, *chunk);
            if (carries == StreamCarries::nothing) return 0;
            media = media || carries == StreamCarries::media;
            ++streams;
        }
        at += 8 + chunk->size + (chunk->size & 1);
    }
    return media ? streams : 0;
}

// A chunk of a stream's samples: the stream's number, two digits below
// `streams`, then what it holds (a compressed or plain frame, a sound, a
// palette change, a text).
bool isSampleChunk(const Chunk& chunk, int streams) {
    static constexpr std::array<std::string_view, 5> kinds{"dc"sv, "db"sv, "wb"sv, "pc"sv, "tx"sv};
    const std::string& name = chunk.name;
    if (name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9') return false;
    return (name[0] - '0') * 10 + (name[1] - '0') < streams && isOneOf(std::string_view(name).substr(2), kinds);
}

// The movie list's first sample: passing over an index, a reserve, a
// record's list header and samples of under four bytes (a frame dropped, a
// sample no codec writes alone), a chunk of a stream's samples whose data
// begins in the file.
MediaStructure firstSample(MediaBytes& bytes, const Chunk& movie, int streams) {
    constexpr std::string_view why = "an AVI movie list without a stream's frames";
    constexpr std::string_view cut = "an AVI cut short before its first frame";
    constexpr std::uint64_t kSmallest = 4;
    // A list whose size was never written runs to the end of the file.
    const std::uint64_t end = movie.size < 4 ? bytes.size() : movie.start + 8 + movie.size;
    std::uint64_t at = movie.start + 12;
    for (int count = 0; count < 64; ++count) {
        if (at >= bytes.size()) return cutShort(cut);
        const auto chunk = chunkAt(bytes, at, end);
        if (!chunk) return bytes.size() - at < 8 ? cutShort(cut) : damaged(why);
        if (chunk->name == "LIST" && chunk->listType == "rec ") {
            at += 12;
            continue;
        }
        const bool skipped = chunk->name == "JUNK" || chunk->name.starts_with("ix");
        if (!skipped && !isSampleChunk(*chunk, streams)) return damaged(why);
        if (!skipped && chunk->size >= kSmallest) {
            if (!bytes.fits(at + 8, 1)) return cutShort(cut);
            // A movie list or first frame the file ends in; a list whose
            // size was left unwritten runs to the end, however long.
            MediaStructure found = kindOf(Kind::avi);
            found.endsEarly = (movie.size >= 4 && movie.size != 0xFFFFFFFF && end > bytes.size()) ||
                              !bytes.fits(at + 8, chunk->size);
            return found;
        }
        at += 8 + chunk->size + (chunk->size & 1);
    }
    return damaged(why);
}

// The header list (its main header and its streams' lists, each naming its
// codec), then the chunks after it up to the movie list, whose first
// sample begins in the file: a frame a player shows. The RIFF size is not read: a recorder writing to a pipe,
// or a camera that never closed the file, leaves 0 or 0xFFFFFFFF there,
// and a file cut short keeps the size of the whole; players read such files
// up to their end.
MediaStructure avi(MediaBytes& bytes) {
    constexpr std::string_view why = "an AVI header without its header list";
    constexpr std::string_view noStream = "an AVI header list whose streams name no codec";
    constexpr std::string_view cut = "an AVI cut short before its first frame";
    constexpr int kMaxChunks = 16;
    int streams = 0;
    std::uint64_t at = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        const Window<12> w(bytes, at);
        if (!w) return bytes.size() - std::min(bytes.size(), at) < 12 ? cutShort(cut) : damaged(why);
        const std::uint64_t size = w.le32(4);
        if (!isFourCc(w.text(0, 4))) return damaged(why);
        if (streams == 0) {
            // The header list first, after a reserve at most.
            if (w.is(0, "JUNK"sv)) {
                at += 8 + size + (size & 1);
                continue;
            }
            if (!w.is(0, "LIST"sv) || !w.is(8, "hdrl"sv) || size < 4 + 8 + 56) return damaged(why);
            if (!bytes.fits(at + 8, size)) return cutShort(cut);
            const Window<4> main(bytes, at + 12);
            if (!main || !main.is(0, "avih"sv)) return damaged(why);
            streams = streamsNamingCodecs(bytes, at + 12, at + 8 + size);
            if (streams == 0) return damaged(noStream);
        } else if (w.is(0, "LIST"sv) && w.is(8, "movi"sv)) {
            return firstSample(bytes, Chunk{at, size, "LIST", "movi"}, streams);
        } else if (!bytes.fits(at + 8, size)) {
            return cutShort(cut);
        }
        at += 8 + size + (size & 1);
    }
    return damaged(why);
}

// ---- Matroska and WebM: the EBML header with its document type, then a segment.

// An EBML variable-length number at `at`: its value and length. `keepMarker`
// for element IDs, which are compared with their length marker.
struct Vint {
    std::uint64_t value = 0;
    int length = 0;
    bool unknown = false;  // all value bits set: a size not yet known
};

std::optional<Vint> vintAt(MediaBytes& bytes, std::uint64_t at, bool keepMarker, int maxLength) {
    const auto first = bytes.byteAt(at);
    if (!first || *first == 0) return std::nullopt;
    Vint v;
    v.length = 1;
    while (!(*first & (0x80 >> (v.length - 1)))) ++v.length;
    if (v.length > maxLength) return std::nullopt;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF >> v.length);
    v.value = keepMarker ? *first : (*first & mask);
    bool allOnes = (*first & mask) == mask;
    for (int i = 1; i < v.length; ++i) {
        const auto next = bytes.byteAt(at + i);
        if (!next) return std::nullopt;
        v.value = v.value << 8 | *next;
        allOnes = allOnes && *next == 0xFF;
    }
    v.unknown = !keepMarker && allOnes;
    return v;
}

// Whether the elements from `at` lead, within the file, to a whole block of
// a cluster: a segment cut after it plays up to the cut.
bool reachesBlock(MediaBytes& bytes, std::uint64_t at) {
    constexpr int kMaxElements = 64;
    constexpr std::uint64_t kCluster = 0x1F43B675, kSimpleBlock = 0xA3, kBlockGroup = 0xA0;
    bool inCluster = false;
    for (int element = 0; element < kMaxElements; ++element) {
        const auto id = vintAt(bytes, at, true, 4);
        if (!id) return false;
        const auto length = vintAt(bytes, at + id->length, false, 8);
        if (!length) return false;
        const std::uint64_t data = at + id->length + length->length;
        if (id->value == kCluster) {
            inCluster = true;  // its children follow, whatever its size
            at = data;
            continue;
        }
        if (length->unknown || !bytes.fits(data, length->value)) return false;
        if (inCluster && (id->value == kSimpleBlock || id->value == kBlockGroup)) return true;
        at = data + length->value;
    }
    return false;
}

MediaStructure matroska(MediaBytes& bytes) {
    constexpr std::string_view why = "an EBML header without a Matroska document type and segment";
    constexpr std::string_view cut = "a Matroska or WebM video cut short in its header";
    const auto size = vintAt(bytes, 4, false, 8);
    if (!size || size->unknown || size->value > 4096) return damaged(why);
    const std::uint64_t start = 4 + size->length;
    const std::uint64_t end = start + size->value;
    if (!bytes.fits(start, size->value)) return cutShort(cut);
    bool matroska = false, webm = false;
    std::uint64_t at = start;
    for (int element = 0; element < 32 && at < end; ++element) {
        const auto id = vintAt(bytes, at, true, 4);
        if (!id) return damaged(why);
        const auto length = vintAt(bytes, at + id->length, false, 8);
        if (!length || length->unknown) return damaged(why);
        const std::uint64_t data = at + id->length + length->length;
        if (data > end || length->value > end - data) return damaged(why);
        if (id->value == 0x4282 && (length->value == 8 || length->value == 4)) {
            std::array<std::uint8_t, 8> type{};
            if (!bytes.read(data, std::span(type).first(length->value))) return damaged(why);
            const std::string_view text(reinterpret_cast<const char*>(type.data()), length->value);
            webm = text == "webm"sv;
            matroska = text == "matroska"sv || webm;
        }
        at = data + length->value;
    }
    if (!matroska || at != end) return damaged(why);
    if (!bytes.fits(end, 5)) return cutShort(cut);
    const auto segment = vintAt(bytes, end, true, 4);
    if (!segment || segment->value != 0x18538067) return damaged(why);
    const auto segmentSize = vintAt(bytes, end + 4, false, 8);
    if (!segmentSize) return bytes.fits(end + 4, 8) ? damaged(why) : cutShort(cut);
    // A segment past the end plays when a first block of its first cluster is whole.
    if (!segmentSize->unknown && !bytes.fits(end + 4 + segmentSize->length, segmentSize->value) &&
        !reachesBlock(bytes, end + 4 + segmentSize->length)) {
        return cutShort(cut);
    }
    MediaStructure found = kindOf(Kind::matroska);
    found.webm = webm;
    found.endsEarly = !segmentSize->unknown && !bytes.fits(end + 4 + segmentSize->length, segmentSize->value);
    return found;
}

// ---- ASF (Windows Media): the header object, its first child, the data object after it.

MediaStructure asf(MediaBytes& bytes) {
    constexpr std::string_view why = "a Windows Media header object that does not fit the file";
    constexpr std::string_view dataObject = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv;
    constexpr std::string_view cut = "a Windows Media video cut short in its header";
    const Window<54> w(bytes, 0);
    if (!w) return cutShort(cut);
    const std::uint64_t size = w.le64(16);
    const std::uint32_t objects = w.le32(24);
    if (size < 54 || objects == 0 || objects > 4096 || w[28] != 1 || w[29] != 2) return damaged(why);
    const std::uint64_t child = w.le64(46);
    if (child < 24 || child > size - 30) return damaged(why);
    const Window<24> data(bytes, size);
    if (!data) return cutShort(cut);
    if (!data.is(0, dataObject) || data.le64(16) < 50) return damaged(why);
    // Data packets missing at the end: players take what there is.
    return kindOf(Kind::asf);
}

// ---- MPEG program streams, elementary MPEG video, transport streams.

// The length of the pack header at `at` (MPEG-1 or MPEG-2), when its marker bits hold.
std::optional<std::uint64_t> packAt(MediaBytes& bytes, std::uint64_t at) {
    const Window<14> w(bytes, at);
    if (!w || !w.is(0, "\0\0\x01\xBA"sv)) return std::nullopt;
    if ((w[4] & 0xC0) == 0x40) {
        const bool markers = (w[4] & 0x04) && (w[6] & 0x04) && (w[8] & 0x04) && (w[9] & 0x01) && (w[12] & 0x03) == 0x03;
        if (!markers) return std::nullopt;
        return 14 + (w[13] & 0x07);
    }
    if ((w[4] & 0xF0) == 0x20) {
        const bool markers = (w[4] & 0x01) && (w[6] & 0x01) && (w[8] & 0x01) && (w[9] & 0x80) && (w[11] & 0x01);
        if (!markers) return std::nullopt;
        return 12;
    }
    return std::nullopt;
}

// A program stream from its pack header at `start`: packets and packs follow it.
MediaStructure mpegProgram(MediaBytes& bytes, std::uint64_t start = 0) {
    constexpr std::string_view why = "an MPEG pack header not followed by the packets and packs of a program stream";
    constexpr std::string_view cut = "an MPEG video cut short after its first pack";
    constexpr int kMaxUnits = 512;
    auto pack = packAt(bytes, start);
    if (!pack) return bytes.size() - start < 14 ? cutShort(cut) : damaged(why);
    std::uint64_t at = start + *pack;
    int packets = 0;
    for (int unit = 0; unit < kMaxUnits; ++unit) {
        if (at == bytes.size()) break;
        const Window<6> w(bytes, at);
        if (!w) return packets > 0 ? kindOf(Kind::mpegProgram) : cutShort(cut);
        if (!w.is(0, "\0\0\x01"sv)) return damaged(why);
        if (w[3] == 0xBA) {
            if (!packAt(bytes, at)) return bytes.size() - at < 14 ? cutShort(cut) : damaged(why);
            return kindOf(Kind::mpegProgram);  // a second pack: the stream goes on as one
        }
        if (w[3] == 0xB9) break;  // the program's end
        if (w[3] < 0xBB) return damaged(why);
        if (!bytes.fits(at + 6, w.be16(4))) return packets > 0 ? kindOf(Kind::mpegProgram) : cutShort(cut);
        at += 6 + std::uint64_t{w.be16(4)};
        ++packets;
    }
    return packets > 0 ? kindOf(Kind::mpegProgram) : cutShort(cut);
}

// A program stream cut at its start (a recording broken off at its
// beginning, a DVD's file taken mid-pack) begins inside a pack: the next
// pack header follows, and from it the stream must hold as one that began
// there. A DVD's packs are 2048 bytes apart, but an MPEG-1 muxer may write
// a whole intra picture between two (ffmpeg's packs lie 100 KB and more
// apart around its first pictures), so the search goes up to a megabyte
// (a quarter of the reads a check may make).
bool isProgramStreamCutAtStart(MediaBytes& bytes) {
    constexpr std::uint64_t kSearched = 1024 * 1024;
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), kSearched);
    std::array<std::uint8_t, MediaBytes::kBlockBytes> block{};
    // Blocks overlapping by three bytes, so no start code falls between two.
    for (std::uint64_t from = 0; from + 4 <= end; from += block.size() - 3) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - from));
        if (!bytes.read(from, std::span(block).first(length))) return false;
        for (std::size_t i = 0; i + 4 <= length; ++i) {
            if (block[i] != 0 || block[i + 1] != 0 || block[i + 2] != 1 || block[i + 3] != 0xBA) continue;
            if (mpegProgram(bytes, from + i).kind) return true;
        }
    }
    return false;
}

// An elementary MPEG video stream: its sequence header's fields, then the
// start codes a sequence goes on with (extensions, user data, a group of
// pictures) up to its first picture, within the stream's first block.
MediaStructure mpegVideo(MediaBytes& bytes) {
    constexpr std::string_view why = "an MPEG sequence header not followed by its video";
    const Window<12> w(bytes, 0);
    if (!w) return damaged(why);
    const unsigned width = (unsigned{w[4]} << 4) | (w[5] >> 4), height = ((w[5] & 0x0Fu) << 8) | w[6];
    const unsigned aspect = w[7] >> 4, rate = w[7] & 0x0F;
    if (width == 0 || height == 0 || aspect == 0 || aspect > 14 || rate == 0 || rate > 8 || !(w[10] & 0x20)) {
        return damaged(why);
    }
    std::array<std::uint8_t, MediaBytes::kBlockBytes> start{};
    const std::size_t length = std::min<std::uint64_t>(bytes.size(), start.size());
    if (!bytes.read(0, std::span(start).first(length))) return damaged(why);
    for (std::size_t at = 12; at + 4 <= length; ++at) {
        if (start[at] != 0 || start[at + 1] != 0 || start[at + 2] != 1) continue;
        const std::uint8_t id = start[at + 3];
        if (id == 0x00) return kindOf(Kind::mpegProgram);  // the first picture
        if (id != 0xB5 && id != 0xB8 && id != 0xB2) return damaged(why);
        at += 3;
    }
    return damaged(why);
}

// Transport packets: a sync byte every 188 bytes (192 with a time code
// before each, 204 with error correction). A recording cut at its start
// begins mid-packet: the sync pattern is looked for within the first
// packet, over more packets then, as a 'G' in a text could begin one.
bool isTransportStream(MediaBytes& bytes) {
    constexpr std::uint64_t kPackets = 8;
    constexpr std::uint64_t kPacketsMidway = 5;
    for (const std::uint64_t period : {188u, 192u, 204u}) {
        for (std::uint64_t first = 0; first < period; ++first) {
            if (bytes.size() < first + 188) break;
            if (bytes.byteAt(first) != std::uint8_t{0x47}) continue;
            const std::uint64_t packets = std::min(kPackets, (bytes.size() - first - 188) / period + 1);
            const bool packetStart = first == 0 || (period == 192 && first == 4);
            if (packets < (packetStart ? 2 : std::min(kPackets, kPacketsMidway))) continue;
            bool synced = true;
            for (std::uint64_t i = 1; i < packets && synced; ++i) synced = bytes.byteAt(first + i * period) == std::uint8_t{0x47};
            if (synced) return true;
        }
    }
    return false;
}

bool isH264Stream(MediaBytes& bytes) {
    const Window<5> w(bytes, 0);
    if (!w) return false;
    const std::size_t offset = w.is(0, "\0\0\0\x01"sv) ? 4 : w.is(0, "\0\0\x01"sv) ? 3 : 0;
    if (offset == 0 || (w[offset] & 0x80) != 0) return false;
    const int unitType = w[offset] & 0x1F;
    return unitType == 6 || unitType == 7 || unitType == 9;  // SEI, sequence parameters, access unit delimiter
}

// ---- Camera RAW in containers of their own.

// Fujifilm RAF: a header whose offsets point inside the file, at a JPEG preview and the sensor data.
MediaStructure raf(MediaBytes& bytes) {
    constexpr std::string_view why = "a RAF header whose preview and sensor data do not fit the file";
    constexpr std::string_view cut = "a RAF cut short before its sensor data";
    const Window<108> w(bytes, 0);
    if (!w) return cutShort(cut);
    const std::uint32_t jpegAt = w.be32(84), jpegLength = w.be32(88);
    const std::uint32_t cfaHeaderAt = w.be32(92), cfaHeaderLength = w.be32(96);
    const std::uint32_t cfaAt = w.be32(100), cfaLength = w.be32(104);
    if (jpegAt < 108 || jpegLength < 4 || cfaLength == 0 || cfaAt < 108) return damaged(why);
    // A preview that begins where the header says and data past the end: cut short.
    const Window<3> preview(bytes, jpegAt);
    if (!preview || !preview.is(0, "\xFF\xD8\xFF"sv)) return damaged(why);
    if (!bytes.fits(jpegAt, jpegLength) || (cfaHeaderLength != 0 && !bytes.fits(cfaHeaderAt, cfaHeaderLength)) ||
        !bytes.fits(cfaAt, cfaLength)) {
        return cutShort(cut);
    }
    return kindOf(Kind::raf);
}

// Canon CRW: a CIFF heap whose table, named by the file's last four bytes, fits.
MediaStructure crw(MediaBytes& bytes) {
    constexpr std::string_view why = "a CRW header whose heap does not fit the file";
    const Window<14> header(bytes, 0);
    if (!header || bytes.size() < 32) return damaged(why);
    const std::uint32_t heap = header.le32(2);
    const Window<4> last(bytes, bytes.size() - 4);
    if (!last || heap < 14 || !bytes.fits(heap, 4)) return damaged(why);
    const std::uint64_t table = heap + std::uint64_t{last.le32(0)};
    const Window<2> count(bytes, table);
    if (!count || count.le16(0) == 0 || count.le16(0) > 1024 || !bytes.fits(table + 2, count.le16(0) * 10ull)) {
        return damaged(why);
    }
    return kindOf(Kind::crw);
}

// Minolta MRW: a header block whose first sub-block is one it holds.
MediaStructure mrw(MediaBytes& bytes) {
    constexpr std::string_view why = "an MRW header whose blocks do not fit the file";
    const Window<16> w(bytes, 0);
    if (!w) return damaged(why);
    const std::uint32_t header = w.be32(4);
    static constexpr std::array<std::string_view, 5> blocks{"\0PRD"sv, "\0TTW"sv, "\0WBG"sv, "\0RIF"sv, "\0PAD"sv};
    if (header < 8 || !bytes.fits(8, header) || !isOneOf(w.text(8, 4), blocks) || w.be32(12) > header - 8) {
        return damaged(why);
    }
    return kindOf(Kind::mrw);
}

// Sigma X3F: the directory named by the file's last four bytes.
MediaStructure x3f(MediaBytes& bytes) {
    constexpr std::string_view why = "an X3F header whose directory does not fit the file";
    if (bytes.size() < 16) return damaged(why);
    const Window<4> last(bytes, bytes.size() - 4);
    if (!last) return damaged(why);
    const Window<12> directory(bytes, last.le32(0));
    if (last.le32(0) < 8 || !directory || !directory.is(0, "SECd"sv)) return damaged(why);
    return kindOf(Kind::x3f);
}

// ---- Flash video: its header, then the first tag and the size after it.

MediaStructure flv(MediaBytes& bytes) {
    constexpr std::string_view why = "a Flash video header not followed by its first tag";
    constexpr std::string_view cut = "a Flash video cut short in its first tag";
    const Window<9> header(bytes, 0);
    if (!header) return cutShort(cut);
    const std::uint32_t dataAt = header.be32(5);
    // Version 1; of the flags only audio (4) and video (1).
    if (header[3] != 1 || (header[4] & ~0x05) != 0 || dataAt < 9 || dataAt > 1024) {
        return damaged(why);
    }
    const Window<15> tag(bytes, dataAt);  // the previous tag's size (0), then the tag's header
    if (!tag) return cutShort(cut);
    const std::uint8_t type = tag[4] & 0x1F;
    const std::uint32_t length = std::uint32_t{tag[5]} << 16 | std::uint32_t{tag[6]} << 8 | tag[7];
    const bool streamZero = tag[12] == 0 && tag[13] == 0 && tag[14] == 0;
    if (tag.be32(0) != 0 || (tag[4] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18) || !streamZero) return damaged(why);
    const Window<4> back(bytes, dataAt + 15 + std::uint64_t{length});
    if (!back) return cutShort(cut);
    return back.be32(0) == 11 + length ? kindOf(Kind::flv) : damaged(why);
}

// ---- Ogg: the first page, which begins a stream, and the page after it.

MediaStructure ogg(MediaBytes& bytes) {
    constexpr std::string_view why = "an Ogg page header not followed by its pages";
    constexpr std::string_view cut = "an Ogg video cut short in its first pages";
    std::uint64_t at = 0;
    for (int page = 0; page < 2; ++page) {
        const Window<27> header(bytes, at);
        if (!header) return cutShort(cut);
        if (!header.is(0, "OggS\0"sv) || header[5] > 7) return damaged(why);
        // The first page begins the stream: its flag, position 0 and sequence number 0.
        if (page == 0 && (header[5] != 2 || header.le64(6) != 0 || header.le32(18) != 0)) return damaged(why);
        const std::uint8_t segments = header[26];
        std::array<std::uint8_t, 255> table{};
        if (!bytes.read(at + 27, std::span(table).first(segments))) return cutShort(cut);
        std::uint64_t body = 0;
        for (int i = 0; i < segments; ++i) body += table[static_cast<std::size_t>(i)];
        at += 27 + std::uint64_t{segments} + body;
        if (!bytes.fits(0, at) || at == bytes.size()) return cutShort(cut);
    }
    const Window<4> next(bytes, at);
    if (!next) return cutShort(cut);
    return next.is(0, "OggS"sv) ? kindOf(Kind::ogg) : damaged(why);
}

// ---- BMP: file and info headers that agree with the file.

MediaStructure bmp(MediaBytes& bytes) {
    constexpr std::string_view why = "a BMP header that does not fit the file";
    const Window<30> w(bytes, 0);
    if (!w) return damaged(why);
    static constexpr std::array<std::uint32_t, 7> headerSizes{12, 40, 52, 56, 64, 108, 124};
    const std::uint32_t header = w.le32(14), pixels = w.le32(10), fileSize = w.le32(2);
    if (std::find(headerSizes.begin(), headerSizes.end(), header) == headerSizes.end()) return {};
    const bool core = header == 12;
    const std::uint16_t planes = core ? w.le16(22) : w.le16(26);
    const std::uint16_t depth = core ? w.le16(24) : w.le16(28);
    const bool width = core ? w.le16(18) != 0 : w.le32(18) != 0;
    static constexpr std::array<std::uint16_t, 8> depths{1, 2, 4, 8, 16, 24, 32, 64};
    if (planes != 1 || !width || std::find(depths.begin(), depths.end(), depth) == depths.end() ||
        pixels < 14 + header || !bytes.fits(0, pixels) || (fileSize != 0 && !bytes.fits(0, fileSize))) {
        return damaged(why);
    }
    return kindOf(Kind::bmp);
}

MediaStructure claimedAs(Kind kind, MediaStructure found) {
    found.claimed = kind;
    return found;
}

}  // namespace

MediaStructure readMediaStructure(MediaBytes& bytes, std::span<const MediaKind> weakKinds) {
    // The first bytes say which kind's structure to read (a file shorter than 16 bytes is read whole).
    const std::size_t headLength = std::min<std::uint64_t>(bytes.size(), 16);
    Window<16> head(bytes, 0);
    if (!head) head.ok = bytes.read(0, std::span(head.b).first(headLength));
    const auto at = [&](std::size_t offset, std::string_view text) {
        return head.ok && offset + text.size() <= headLength && head.is(offset, text);
    };
    if (at(0, "\xFF\xD8"sv)) return claimedAs(Kind::jpeg, jpeg(bytes));
    if (at(0, "\x89PNG\r\n\x1A\n"sv)) return claimedAs(Kind::png, png(bytes));
    if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return claimedAs(Kind::gif, gif(bytes));
    if (at(0, "FUJIFILMCCD-RAW"sv)) return claimedAs(Kind::raf, raf(bytes));
    if (at(0, "IIRO"sv) || at(0, "IIRS"sv)) return claimedAs(Kind::orf, tiffDirectory(bytes, true, Kind::orf));
    if (at(0, "MMOR"sv)) return claimedAs(Kind::orf, tiffDirectory(bytes, false, Kind::orf));
    if (at(0, "IIU\0"sv)) return claimedAs(Kind::rw2, tiffDirectory(bytes, true, Kind::rw2));
    if (at(0, "II\x1A\0\0\0HEAPCCDR"sv)) return claimedAs(Kind::crw, crw(bytes));
    if (at(0, "\0MRM"sv)) return claimedAs(Kind::mrw, mrw(bytes));
    if (at(0, "FOVb"sv)) return claimedAs(Kind::x3f, x3f(bytes));
    if (at(0, "II*\0"sv)) return claimedAs(Kind::tiff, tiffDirectory(bytes, true, Kind::tiff));
    if (at(0, "MM\0*"sv)) return claimedAs(Kind::tiff, tiffDirectory(bytes, false, Kind::tiff));
    if (at(0, "II+\0"sv)) return claimedAs(Kind::tiff, tiffDirectory(bytes, true, Kind::tiff, true));
    if (at(0, "MM\0+"sv)) return claimedAs(Kind::tiff, tiffDirectory(bytes, false, Kind::tiff, true));
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return claimedAs(Kind::webp, webp(bytes));
    if (at(0, "RIFF"sv) && at(8, "AVI "sv)) return claimedAs(Kind::avi, avi(bytes));
    if (at(4, "ftyp"sv)) return claimedAs(Kind::isoVideo, isoMedia(bytes));
    static constexpr std::array<std::string_view, 6> movieStarts{"moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv};
    if (std::any_of(movieStarts.begin(), movieStarts.end(), [&](std::string_view type) { return at(4, type); })) {
        return claimedAs(Kind::quickTime, quickTime(bytes));
    }
    if (at(0, "\x1A\x45\xDF\xA3"sv)) return claimedAs(Kind::matroska, matroska(bytes));
    if (at(0, "FLV"sv)) return claimedAs(Kind::flv, flv(bytes));
    if (at(0, "OggS\0"sv)) return claimedAs(Kind::ogg, ogg(bytes));
    if (at(0, "\0\0\x01\xBA"sv)) return claimedAs(Kind::mpegProgram, mpegProgram(bytes));
    if (at(0, "\0\0\x01\xB3"sv)) return claimedAs(Kind::mpegProgram, mpegVideo(bytes));
    if (at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv)) return claimedAs(Kind::asf, asf(bytes));
    // "BM" and a header size BMP knows: two letters alone begin many texts.
    if (at(0, "BM"sv)) {
        const MediaStructure found = bmp(bytes);
        if (found.kind || !found.damaged.empty()) return claimedAs(Kind::bmp, found);
    }
    const auto weak = [&](Kind kind) { return std::find(weakKinds.begin(), weakKinds.end(), kind) != weakKinds.end(); };
    if (weak(Kind::mpegTransport) && isTransportStream(bytes)) return kindOf(Kind::mpegTransport);
    if (weak(Kind::h264) && isH264Stream(bytes)) return kindOf(Kind::h264);
    if (weak(Kind::mpegProgram) && isProgramStreamCutAtStart(bytes)) return kindOf(Kind::mpegProgram);
    return {};
}

}  // namespace tolvane
