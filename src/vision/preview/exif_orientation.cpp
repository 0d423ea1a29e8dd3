/*
 * Reads the Exif orientation by hand. The byte-order mark sets the Reader's endianness. The 32-bit
 * offset at byte 4 leads to the first directory: a 16-bit entry count, then 12-byte entries, where
 * the first entry tagged 0x0112 decides. jpegOrientation walks a JPEG's marker segments to the
 * first APP1 with the Exif header and passes the rest to exifOrientation. Every read is
 * bounds-checked first, and any doubt gives 1.
 */
#include "vision/preview/exif_orientation.h"

#include <cstdint>

namespace tolvane::vision::preview {
namespace {

struct Reader {
    std::string_view bytes;
    bool bigEndian = false;

    // Compares length with size - at, after checking at, so at + length can never overflow.
    bool has(std::size_t at, std::size_t length) const { return at <= bytes.size() && length <= bytes.size() - at; }
    std::uint32_t u16(std::size_t at) const {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return bigEndian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
    }
    std::uint32_t u32(std::size_t at) const {
        // The bytes 01 02 03 04 read as 0x01020304 big-endian and as 0x04030201 little-endian.
        return bigEndian ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
    }
};

}  // namespace

unsigned exifOrientation(std::string_view tiff) {
    Reader reader{tiff};
    if (!reader.has(0, 8)) return 1;
    if (tiff.substr(0, 4) == std::string_view("MM\0*", 4)) {
        reader.bigEndian = true;
    } else if (tiff.substr(0, 4) != std::string_view("II*\0", 4)) {
        return 1;
    }
    // The offset counts from the start of the TIFF structure, the first byte after "Exif\0\0".
    const std::size_t directory = reader.u32(4);
    if (!reader.has(directory, 2)) return 1;
    const std::uint32_t entries = reader.u16(directory);
    for (std::uint32_t index = 0; index < entries; ++index) {
        // With three entries, they start at directory + 2, + 14 and + 26.
        const std::size_t entry = directory + 2 + std::size_t{index} * 12;
        if (!reader.has(entry, 12)) return 1;
        if (reader.u16(entry) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (reader.u16(entry + 2) != 3 || reader.u32(entry + 4) != 1) return 1;
        const unsigned value = reader.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

unsigned jpegOrientation(std::string_view jpeg) {
    // Markers after SOI, each with a two-byte length, up to the first scan.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data() + at);
        if (b[0] != 0xFF) return 1;
        const unsigned marker = b[1];
        // SOI, RST0 to RST7 and TEM have no length field, so only the marker is skipped; a 0xFF is
        // a fill byte, so one byte is skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xFF) {
            at += marker == 0xFF ? 1 : 2;  // fill bytes and markers without a length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // start of scan, end: no Exif before
        const std::size_t length = static_cast<std::size_t>(b[2]) << 8 | b[3];
        // The length counts its own two bytes. FF E1 00 10 gives 14 payload bytes at at + 4, and
        // the next marker at at + 18.
        if (length < 2 || at + 2 + length > jpeg.size()) return 1;
        const std::string_view segment = jpeg.substr(at + 4, length - 2);
        if (marker == 0xE1 && segment.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            return exifOrientation(segment.substr(6));
        }
        at += 2 + length;
    }
    return 1;
}

}  // namespace tolvane::vision::preview
