#include "core/files/content_signature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <tuple>

#include "core/files/file_content_error.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string zeros(std::size_t count) { return std::string(count, '\0'); }
std::string be16(unsigned v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
std::string segment(char code, const std::string& payload) {
    return std::string("\xFF") + code + be16(static_cast<unsigned>(payload.size() + 2)) + payload;
}

// Whole small files laid out as their writers lay them out.
const std::string kJpegFrame = segment('\xC0', std::string("\x08\0\x10\0\x10\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 15));
const std::string kJpegScan = segment('\xDA', std::string("\x03\x01\0\x02\x11\x03\x11\0\x3F\0", 10)) + std::string("\x12\x34\xFF\0\x56\xFF\xD9", 7);
const std::string kJpeg = "\xFF\xD8" + segment('\xE1', std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20)) +
                          segment('\xDB', zeros(65)) + kJpegFrame + segment('\xC4', zeros(29)) + kJpegScan;
// Fill bytes right after the start of image and before a later marker, as the standard allows.
const std::string kJpegWithFill = std::string("\xFF\xD8\xFF\xFF\xFF") + segment('\xE0', std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
                                  "\xFF\xFF" + segment('\xDB', zeros(65)) + kJpegFrame + kJpegScan;
const std::string kPng = test::media_bytes_detail::png("a photo");
const std::string kGif = std::string("GIF89a\x02\0\x02\0\x80\0\0", 13) + zeros(6) + std::string("\x21\xF9\x04\0\0\0\0\0", 8) +
                         std::string("\x2C\0\0\0\0\x02\0\x02\0\0\x02\x02\x44\x01\0\x3B", 16);
const std::string kGif87 = std::string("GIF87a\x01\0\x01\0\0\0\0", 13) + std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
// A TIFF whose directory has a value stored outside it (a six-letter make).
const std::string kTiff = std::string("II*\0\x08\0\0\0", 8) + le16(2) + le16(256) + le16(3) + le32(1) + le32(64) + le16(271) +
                          le16(2) + le32(6) + le32(38) + le32(0) + std::string("Maker\0", 6);
const std::string kTiffBigEndian = std::string("MM\0*\0\0\0\x08", 8) + be16(1) + be16(256) + be16(3) + be32(1) + be32(64 << 16) +
                                   be32(0) + "pixels";
const std::string kBmp = "BM" + le32(58) + zeros(4) + le32(54) + le32(40) + le32(1) + le32(1) + le16(1) + le16(24) + zeros(24) +
                         std::string("\xFF\0\0\0", 4);
const std::string kWebp = "RIFF" + le32(4 + 8 + 6) + "WEBP" + "VP8L" + le32(6) + std::string("\x2F\0\0\0\0\0", 6);
const std::string kWebpLossy = "RIFF" + le32(4 + 8 + 10) + "WEBP" + "VP8 " + le32(10) + std::string("\x10\x02\0\x9D\x01\x2A\x01\0\x01\0", 10);
// A movie box of one track whose sample lies at `dataOffset`, and files
// that lay the media data ("frames") and the movie after `prefix`.
std::string movieAt(std::size_t dataOffset) { return test::media_bytes_detail::isoMovie(dataOffset); }
const std::size_t kMovieSize = movieAt(0).size();
std::string mdatThenMovie(const std::string& prefix) { return prefix + box("mdat", "frames") + movieAt(prefix.size() + 8); }
std::string movieThenMdat(const std::string& prefix) {
    return prefix + movieAt(prefix.size() + kMovieSize + 8) + box("mdat", "frames");
}
const std::string kHeic = test::media_bytes_detail::isoPicture(box("ftyp", "heic" + zeros(4) + "mif1heic"), "tiles");
const std::string kCr3Type = box("ftyp", std::string("crx \0\0\0\x01", 8) + "crx isom");
const std::string kCr3Movie = box("uuid", zeros(16)) + box("mvhd", zeros(100));
const std::size_t kCr3Data = kCr3Type.size() + 8 + kCr3Movie.size() + test::media_bytes_detail::isoTrack(0).size() + 8;
const std::string kCr3 = kCr3Type + box("moov", kCr3Movie + test::media_bytes_detail::isoTrack(kCr3Data)) + box("mdat", "sensor");
const std::string kMp4 = mdatThenMovie(box("ftyp", "isom" + be32(0x200) + "isomiso2avc1mp41") + box("free", ""));
const std::string kMovWithType = mdatThenMovie(box("ftyp", std::string("qt  \0\0\0\0", 8) + "qt  ") + box("wide", ""));
// QuickTime movies of older cameras, without a type box.
const std::string kMovWide = mdatThenMovie(box("wide", ""));
const std::string kMovMoov = movieThenMdat("");
const std::string kMovMdat = mdatThenMovie("");
const std::string kMovFree = movieThenMdat(box("free", zeros(24)));
const std::string kMovSkip = mdatThenMovie(box("skip", zeros(12)));
const std::string kMovPreview = movieThenMdat(box("pnot", zeros(12)) + box("PICT", "a preview"));
// A header list of the main header and one stream's list, then a movie list whose first chunk is a frame.
const std::string kAvi = test::media_bytes_detail::avi("xyzw");
std::string ebmlHeader(const std::string& docType) {
    const std::string body = std::string("\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08", 16) + "\x42\x82" +
                             static_cast<char>(0x80 | docType.size()) + docType + std::string("\x42\x87\x81\x04\x42\x85\x81\x02", 8);
    return std::string("\x1A\x45\xDF\xA3", 4) + static_cast<char>(0x80 | body.size()) + body;
}
const std::string kMkv = ebmlHeader("matroska") + std::string("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12) + "clusters";
const std::string kWebm = ebmlHeader("webm") + std::string("\x18\x53\x80\x67\x88", 5) + "clusters";
const std::string kPack = std::string("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xF8", 14);
const std::string kMpegProgram = kPack + std::string("\0\0\x01\xBB", 4) + be16(6) + zeros(6) + std::string("\0\0\x01\xE0", 4) +
                                 be16(8) + "pictures" + kPack + std::string("\0\0\x01\xB9", 4);
const std::string kMpegVideo = std::string("\0\0\x01\xB3\x14\0\xF0\x13\xFF\xFF\xE0\x18", 12) +
                                std::string("\0\0\x01\xB8\x08\0\x08\0", 8) + std::string("\0\0\x01\0\0\x0F\xFF\xF8", 8);
const std::string kAsfHeaderGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kAsf = kAsfHeaderGuid + le32(54) + le32(0) + le32(1) + "\x01\x02" +
                         std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16) + le32(24) + le32(0) +
                         std::string("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + le32(50) + le32(0) +
                         zeros(26);
std::string transportStream(std::size_t prefix, std::size_t packets) {
    std::string out;
    for (std::size_t i = 0; i < packets; ++i) out += zeros(prefix) + "\x47" + std::string(187, '\x11');
    return out;
}
const std::string kRafJpeg = kJpeg;
const std::string kRaf = [] {
    std::string header = "FUJIFILMCCD-RAW 0201FF383501";
    header += zeros(84 - header.size());
    const std::uint32_t jpegAt = 108, cfaAt = jpegAt + static_cast<std::uint32_t>(kRafJpeg.size());
    header += be32(jpegAt) + be32(static_cast<std::uint32_t>(kRafJpeg.size())) + be32(cfaAt) + be32(16) + be32(cfaAt) + be32(64);
    return header + kRafJpeg + std::string(64, '\x5A');
}();
const std::string kTiffDirectory = le16(1) + le16(256) + le16(3) + le32(1) + le32(64) + le32(0);
const std::string kOrf = std::string("IIRO\x08\0\0\0", 8) + kTiffDirectory + "sensor";
const std::string kRw2 = std::string("IIU\0\x08\0\0\0", 8) + kTiffDirectory + "sensor";
const std::string kCrw = std::string("II\x1A\0\0\0HEAPCCDR\x02\0\x01\0", 18) + zeros(8) + "data" + le16(1) + le16(0x2007) + le32(4) +
                         le32(0) + le32(4);
const std::string kMrw = std::string("\0MRM", 4) + be32(16) + std::string("\0PRD", 4) + be32(8) + zeros(8) + "sensor";
const std::string kX3f = "FOVb" + le32(0x00020000) + zeros(8) + "SECd" + le32(0x00020000) + le32(0) + le32(16);

// What a text or a key looks like, and the heads they were found behind.
const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n";
const std::string kText = "Shopping: bread, milk, eggs.\n";
const std::string kZip("PK\x03\x04\x14\0\0\0\x08\0notes.txt", 19);

TEST(ContentSignatureTest, MediaIsSentUnderAnyMediaNameAndAnythingElseIsRefused) {
    using V = ContentVerdict;
    struct Case {
        const char* extension;
        const std::string& file;
        ContentVerdict verdict;
    };
    const std::string mts = transportStream(0, 3), m2ts = transportStream(4, 2);
    const Case cases[] = {
        // Pictures under their own names, any letter case.
        {"jpg", kJpeg, V::itsKind}, {"JPEG", kJpeg, V::itsKind}, {"jpg", kJpegWithFill, V::itsKind}, {"png", kPng, V::itsKind},
        {"heic", kHeic, V::itsKind}, {"webp", kWebp, V::itsKind}, {"webp", kWebpLossy, V::itsKind}, {"gif", kGif, V::itsKind},
        {"gif", kGif87, V::itsKind}, {"tif", kTiff, V::itsKind}, {"tiff", kTiffBigEndian, V::itsKind}, {"bmp", kBmp, V::itsKind},
        // Videos.
        {"mp4", kMp4, V::itsKind}, {"mov", kMovWithType, V::itsKind}, {"mp4", kMovWithType, V::itsKind},
        {"mov", kMovWide, V::itsKind}, {"mov", kMovMoov, V::itsKind}, {"MOV", kMovMdat, V::itsKind},
        {"mov", kMovFree, V::itsKind}, {"qt", kMovSkip, V::itsKind}, {"mov", kMovPreview, V::itsKind},
        {"avi", kAvi, V::itsKind}, {"mkv", kMkv, V::itsKind}, {"webm", kWebm, V::itsKind}, {"mpg", kMpegProgram, V::itsKind},
        {"mpeg", kMpegVideo, V::itsKind}, {"wmv", kAsf, V::itsKind}, {"mts", mts, V::itsKind}, {"m2ts", m2ts, V::itsKind},
        // Camera RAW by the containers their makers write.
        {"dng", kTiff, V::itsKind}, {"cr2", kTiff, V::itsKind}, {"nef", kTiffBigEndian, V::itsKind}, {"cr3", kCr3, V::itsKind},
        {"orf", kOrf, V::itsKind}, {"rw2", kRw2, V::itsKind}, {"raf", kRaf, V::itsKind}, {"crw", kCrw, V::itsKind},
        {"mrw", kMrw, V::itsKind}, {"x3f", kX3f, V::itsKind},
        // Pictures and videos under another media name are sent as named.
        {"jpg", kPng, V::anotherMediaKind}, {"jpg", kHeic, V::anotherMediaKind}, {"jpg", kWebp, V::anotherMediaKind},
        {"heic", kJpeg, V::anotherMediaKind}, {"mp4", kHeic, V::anotherMediaKind}, {"cr3", kTiff, V::anotherMediaKind},
        {"mp4", kMovWide, V::anotherMediaKind}, {"mov", kMkv, V::anotherMediaKind}, {"jpg", kMovMoov, V::anotherMediaKind},
        // Text, archives and keys are refused.
        {"jpg", kKey, V::notMedia}, {"jpg", kText, V::notMedia}, {"jpg", kZip, V::notMedia}, {"heic", kZip, V::notMedia},
        {"mp4", kText, V::notMedia}, {"dng", kKey, V::notMedia}, {"cr2", kText, V::notMedia},
        // A transport stream's sync byte counts only under its own names, and only repeated.
        {"jpg", mts, V::notMedia}, {"mts", transportStream(0, 1), V::notMedia},
        // A name of no kind compared is not judged.
        {"xmp", kKey, V::itsKind}, {"", kKey, V::itsKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " / " + c.file.substr(0, 12));
        const ContentJudgement judged = judgeContent(c.extension, bytesOf(c.file));
        EXPECT_EQ(judged.verdict, c.verdict) << judged.found;
        EXPECT_FALSE(judged.found.empty());
    }
    // The reason names what was found.
    EXPECT_EQ(judgeContent("jpg", bytesOf(kPng)).found, "a PNG picture");
    EXPECT_EQ(judgeContent("cr2", bytesOf(kKey)).found, "not a picture or video");
}

// Every media name the check compares.
constexpr const char* kMediaNames[] = {
    "jpg", "jpeg", "jpe", "jfif", "png", "gif", "tif", "tiff", "bmp", "webp", "heic", "heif", "hif", "avif", "mp4", "m4v",
    "3gp", "mov", "qt", "avi", "mkv", "webm", "mpg", "mpeg", "wmv", "asf", "mts", "m2ts", "ts", "h264", "dng", "cr2",
    "nef", "arw", "srw", "pef", "cr3", "raf", "orf", "rw2", "raw", "crw", "mrw", "x3f", "vob", "mod", "flv", "ogv", "divx"};

// The first bytes of each picture and video kind in front of something that
// is not one: each refused under every media name, with the reason.
TEST(ContentSignatureTest, APictureOrVideoHeadInFrontOfAnythingElseIsRefusedUnderEveryMediaName) {
    const std::string ihdr = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + be32(4000) + be32(3000);
    const std::string heads[] = {
        // Texts that read like QuickTime boxes.
        "I'm free on Tuesday. PIN 4711, the door code is 0815.\n",
        "Not skipped: the passwords list is in the drawer.\n",
        "So widely known: the mdat of it is that the moov of it is on.\n",
        // A picture's or a video's first bytes, then a key.
        std::string("\xFF\xD8\xFF\xE0\0\x10", 6) + kKey,
        std::string("\xFF\xD8\xFF\xFF\xFF\xE0\0\x10", 8) + kKey,
        std::string("\xFF\xD8", 2) + segment('\xE0', "JFIF") + kKey,
        std::string("\xFF\xD8", 2) + segment('\xE0', "JFIF") + segment('\xDA', std::string("\x01\x01\0\0\x3F\0", 6)) + kKey,
        ihdr + kKey,
        kPng.substr(0, 33) + kKey,
        std::string("II*\0\x08\0\0\0", 8) + kKey,
        std::string("MM\0*\0\0\0\x08", 8) + kKey,
        std::string("II*\0\x08\0\0\0", 8) + le16(3) + kKey,
        std::string("GIF89a\x01\0\x01\0\0\0\0", 13) + kKey,
        std::string("GIF89a\x01\0\x01\0\0\0\0", 13),
        "FUJIFILMCCD-RAW 0201FF383501" + kKey + kKey,
        std::string("\0\0\x01\xBA", 4) + kKey,
        kPack + kKey,
        std::string("\0\0\x01\xB3", 4) + kKey,
        box("ftyp", "heic" + zeros(4) + "mif1heic") + kKey,
        box("ftyp", "isom" + zeros(4) + "isomiso2") + kKey,
        box("ftyp", "isom" + zeros(4) + "isomiso2") + box("moov", kKey),
        box("wide", "") + kKey,
        box("free", "") + box("mdat", kKey),
        box("moov", kKey),
        "RIFF" + le32(200) + "WEBPVP8 " + kKey,
        "RIFF" + le32(200) + "AVI LIST" + kKey,
        std::string("\x1A\x45\xDF\xA3\x84\x42\x82\x81\x01", 9) + kKey,
        kAsfHeaderGuid + kKey,
        "BM" + le32(200) + zeros(4) + le32(54) + le32(40) + kKey,
        std::string("IIRO\x08\0\0\0", 8) + kKey,
        std::string("IIU\0\x08\0\0\0", 8) + kKey,
        std::string("II\x1A\0\0\0HEAPCCDR", 14) + kKey,
        std::string("\0MRM", 4) + kKey,
        "FOVb" + kKey,
        "\x47" + kKey,
        // Archives, and a key alone.
        kZip + kKey,
        std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + kKey,
        std::string("7z\xBC\xAF\x27\x1C", 6) + kKey,
        kKey,
    };
    for (const std::string& head : heads) {
        for (const char* name : kMediaNames) {
            SCOPED_TRACE(std::string(name) + " / " + head.substr(0, 16));
            const ContentJudgement judged = judgeContent(name, bytesOf(head));
            EXPECT_EQ(judged.verdict, ContentVerdict::notMedia) << judged.found;
            EXPECT_FALSE(judged.found.empty());
        }
    }
    // Each reason says what was wrong, in words a person reads.
    const std::pair<std::string, std::string> reasons[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10", 6) + kKey, "a JPEG start of image whose segments do not lead to a scan within the file"},
        {ihdr + kKey, "a PNG signature without a valid header chunk"},
        {std::string("GIF89a\x01\0\x01\0\0\0\0", 13) + kKey, "a GIF header without a valid first block"},
        {std::string("II*\0\x08\0\0\0", 8) + kKey, "a TIFF header whose first directory does not fit the file"},
        {box("ftyp", "heic" + zeros(4) + "mif1heic") + kKey, "an ISO media type box not followed by a picture's or a video's boxes"},
        {"I'm free on Tuesday. PIN 4711", "QuickTime boxes that do not fit the file or hold no movie"},
        {"FUJIFILMCCD-RAW 0201FF383501" + kKey + kKey, "a RAF header whose preview and sensor data do not fit the file"},
        {kPack + kKey, "an MPEG pack header not followed by the packets and packs of a program stream"},
        {kKey, "not a picture or video"},
    };
    for (const auto& [file, reason] : reasons) EXPECT_EQ(judgeContent("jpg", bytesOf(file)).found, reason);
}

// Each kind cut short or with a length that no longer fits: the structure
// is read to the file's end, not beyond, and refused as damaged, or as not
// media where the cut leaves less than its kind's first bytes.
TEST(ContentSignatureTest, AKindWhoseLengthsDoNotFitTheFileIsRefused) {
    using V = ContentVerdict;
    const std::tuple<const char*, std::string, ContentVerdict> whole[] = {
        {"jpg", kJpeg, V::damaged}, {"png", kPng, V::damaged}, {"gif", kGif, V::damaged}, {"tif", kTiff, V::damaged},
        {"heic", kHeic, V::damaged}, {"mp4", kMp4, V::damaged}, {"mov", kMovWide, V::damaged}, {"mov", kMovMoov, V::damaged},
        {"avi", kAvi, V::damaged}, {"mkv", kMkv, V::damaged}, {"mpg", kMpegProgram, V::damaged}, {"wmv", kAsf, V::damaged},
        {"raf", kRaf, V::damaged}, {"crw", kCrw, V::notMedia}, {"webp", kWebp, V::notMedia}, {"bmp", kBmp, V::notMedia},
    };
    for (const auto& [name, file, verdict] : whole) {
        SCOPED_TRACE(name);
        ASSERT_EQ(judgeContent(name, bytesOf(file)).verdict, ContentVerdict::itsKind);
        // Cut where its structure still needs bytes: a quarter of the way in.
        const std::string cut = file.substr(0, file.size() / 4);
        EXPECT_EQ(judgeContent(name, bytesOf(cut)).verdict, verdict) << cut.size();
    }
    // A PNG header whose CRC does not match, and one of no width.
    std::string badCrc = kPng;
    badCrc[29] = static_cast<char>(badCrc[29] ^ 1);
    EXPECT_EQ(judgeContent("png", bytesOf(badCrc)).verdict, ContentVerdict::notMedia);
    // A TIFF value stored past the file's end.
    std::string farValue = kTiff;
    farValue.replace(30, 4, le32(4000));
    EXPECT_EQ(judgeContent("tif", bytesOf(farValue)).verdict, ContentVerdict::damaged);
    // A movie box larger than the file, cut in its track: nothing to play.
    std::string longMovie = kMovMoov.substr(0, 8 + 108 + 20);
    longMovie.replace(0, 4, be32(1u << 30));
    EXPECT_EQ(judgeContent("mov", bytesOf(longMovie)).verdict, ContentVerdict::damaged);
    // Cut after its header and track, the movie plays the samples they place before the cut.
    std::string movieLast = kMovMdat;
    movieLast.replace(box("mdat", "frames").size(), 4, be32(1u << 30));
    EXPECT_EQ(judgeContent("mov", bytesOf(movieLast)).verdict, ContentVerdict::itsKind);
    // Its samples after the cut: nothing to play.
    longMovie = kMovMoov.substr(0, kMovieSize);
    longMovie.replace(0, 4, be32(1u << 30));
    EXPECT_EQ(judgeContent("mov", bytesOf(longMovie)).verdict, ContentVerdict::damaged);
}

// A hostile file is read within a bound: endless segments or fill bytes end
// the walk, however large the file.
TEST(ContentSignatureTest, TheStructureIsReadWithinABound) {
    std::string segments = "\xFF\xD8";
    for (int i = 0; i < 5000; ++i) segments += segment('\xFE', "");
    segments += kJpegFrame + kJpegScan;
    EXPECT_EQ(judgeContent("jpg", bytesOf(segments)).verdict, ContentVerdict::notMedia);
    const std::string fill = "\xFF\xD8" + std::string(100000, '\xFF') + segment('\xE0', "JFIF") + kJpegFrame + kJpegScan;
    EXPECT_EQ(judgeContent("jpg", bytesOf(fill)).verdict, ContentVerdict::notMedia);
    // A large file is read by its lengths, one small block a segment, not whole.
    std::string large = "\xFF\xD8";
    for (int i = 0; i < 300; ++i) large += segment('\xFE', std::string(65000, 'c'));
    large += kJpegFrame + kJpegScan;
    int reads = 0;
    MediaBytes counted(large.size(), [&](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
        ++reads;
        const std::size_t n = std::min<std::uint64_t>(count, large.size() - offset);
        std::memcpy(into, large.data() + offset, n);
        return n;
    });
    EXPECT_EQ(judgeContent("jpg", counted).verdict, ContentVerdict::itsKind);
    EXPECT_LE(reads, 310);
    // A program stream cut at its start is searched for its next pack as
    // far as an MPEG-1 muxer puts packs apart, a megabyte, and no further.
    const std::pair<std::size_t, ContentVerdict> cuts[] = {
        {200 * 1024, ContentVerdict::itsKind},
        {1024 * 1024 - 64, ContentVerdict::itsKind},
        {1024 * 1024 + 4096, ContentVerdict::notMedia},
    };
    for (const auto& [before, verdict] : cuts) {
        SCOPED_TRACE(before);
        const std::string stream = std::string(before, 'p') + kMpegProgram;
        int streamReads = 0;
        MediaBytes bytes(stream.size(), [&](std::uint64_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
            ++streamReads;
            const std::size_t n = std::min<std::uint64_t>(count, stream.size() - offset);
            std::memcpy(into, stream.data() + offset, n);
            return n;
        });
        EXPECT_EQ(judgeContent("mpg", bytes).verdict, verdict);
        EXPECT_LE(streamReads, MediaBytes::kBlockReads / 3);
    }
}

TEST(ContentSignatureTest, AFileIsReadOnlyWhenRegularAndRefusedWithItsReasonWhenNoMedia) {
    test::TempDir dir;
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("key.jpg", kKey);
    write("key.cr2", kKey);
    write("archive.dng", kZip);
    write("photo.jpg", kJpeg);
    write("screenshot.jpg", kPng);  // a PNG under a JPEG's name is sent
    write("short.png", "\x89P");
    write("empty.jpg", "");
    write("note.jpg", "I'm free on Tuesday. PIN 4711.\n");
    write("keyed.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10", 6) + kKey);
    write("old movie.mov", kMovMdat);
    write("empty.xmp", "");  // a kind whose content is never compared
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "photo.jpg"));
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "screenshot.jpg"));
    EXPECT_NO_THROW(requireContentOfItsKind(dir / "old movie.mov"));
    struct Case {
        const char* name;
        std::error_code expected;
        const char* reason;  // in the error's text, when refused for its content
    };
    const Case cases[] = {
        {"key.jpg", make_error_code(FileContentError::contentNotOfItsKind), "not a picture or video"},
        {"key.cr2", make_error_code(FileContentError::contentNotOfItsKind), "not a picture or video"},
        {"archive.dng", make_error_code(FileContentError::contentNotOfItsKind), "not a picture or video"},
        {"short.png", make_error_code(FileContentError::contentNotOfItsKind), "not a picture or video"},
        {"note.jpg", make_error_code(FileContentError::contentNotOfItsKind), "QuickTime boxes"},
        {"keyed.jpg", make_error_code(FileContentError::contentNotOfItsKind), "a JPEG start of image"},
        {"empty.jpg", make_error_code(FileContentError::empty), nullptr},
        {"empty.xmp", make_error_code(FileContentError::empty), nullptr},
        {"pipe.jpg", make_error_code(FileContentError::notRegularFile), nullptr},  // opened without waiting for a writer
        {"gone.jpg", std::make_error_code(std::errc::no_such_file_or_directory), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            requireContentOfItsKind(dir / c.name);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.expected);
            if (c.reason != nullptr) {
                EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
}  // namespace tolvane
