// A movie, an AVI or a HEIF is a picture or video only where a track, a
// stream or an item describes real samples: a codec named, and data where
// the structure says. Real files made here by ffmpeg and heif-enc (with the
// flaws their decoders read past) are sent; heads of those kinds whose
// tracks, streams or items describe nothing, a key or a text after them,
// are not.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/files/content_signature.h"
#include "support/flawed_media.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"

namespace tolvane::content_samples {
namespace {

namespace fs = std::filesystem;
using test::flawed_media::installed;
using test::flawed_media::quoted;
using test::flawed_media::readAll;
using test::flawed_media::run;
using test::flawed_media::writeAll;
using test::media_bytes_detail::bigEndian32;
using test::media_bytes_detail::isoBox;
using test::media_bytes_detail::littleEndian32;

const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END-----\n";
const std::string kText = "Dear Ann, the keys are under the mat. See you on Tuesday.\n";

std::span<const std::uint8_t> spanOf(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
}

// The offset of the first top-level box of `type`.
std::size_t topBox(const std::string& movie, const std::string& type) {
    std::size_t at = 0;
    while (at + 8 <= movie.size() && movie.compare(at + 4, 4, type) != 0) at += bigEndianAt(movie, at);
    return at;
}

// The movie with its last box, the media data, of size 0: written to the end, its size never filled in.
std::string withMediaDataSizeUnwritten(std::string movie) {
    const std::size_t at = topBox(movie, "mdat");
    EXPECT_EQ(at + bigEndianAt(movie, at), movie.size()) << "the media data is not last";
    movie.replace(at, 4, std::string(4, '\0'));
    return movie;
}

// The movie whose eight-byte reserve before its media data is taken into a
// 64-bit size, as writers of large recordings leave it.
std::string withLargeMediaDataSize(std::string movie) {
    const std::size_t at = topBox(movie, "mdat");
    EXPECT_EQ(bigEndianAt(movie, at - 8), 8u) << "no reserve before the media data";
    const std::uint64_t size = bigEndianAt(movie, at) + 8;
    movie.replace(at - 8, 16, bigEndian32(1) + "mdat" + bigEndian32(size >> 32) + bigEndian32(size & 0xFFFFFFFF));
    return movie;
}

// A track whose sample table holds `table`.
std::string trackOf(const std::string& table) {
    const std::string handler = isoBox("hdlr", std::string(8, '\0') + "vide" + std::string(13, '\0'));
    return isoBox("trak", isoBox("tkhd", std::string(84, '\0')) +
                              isoBox("mdia", isoBox("mdhd", std::string(24, '\0')) + handler + isoBox("minf", isoBox("stbl", table))));
}

const std::string kMovieHeader = isoBox("mvhd", std::string(100, '\0'));
const std::string kNone(4, '\0');
const std::string kCodec = isoBox("stsd", kNone + bigEndian32(1) + isoBox("avc1", std::string(78, '\0')));

class ContentSignatureSamplesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(installed("ffmpeg") && installed("heif-enc")) << "ffmpeg and heif-enc make the files"; }

    std::string video(const std::string& name, const std::string& options) {
        const fs::path file = dir / ("made " + name);
        EXPECT_EQ(run("ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=0.4:size=64x48:rate=25 " + options + " -y " +
                      quoted(file)),
                  0);
        return readAll(file);
    }
    std::string picture(const std::string& name, const std::string& options) {
        const fs::path png = dir / "made picture.png";
        EXPECT_EQ(run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48 -frames:v 1 -y " + quoted(png)), 0);
        EXPECT_EQ(run("heif-enc -q 50 " + options + " -o " + quoted(dir / ("made " + name)) + " " + quoted(png)), 0);
        return readAll(dir / ("made " + name));
    }

    test::TempDir dir;
};

TEST_F(ContentSignatureSamplesTest, AFileIsMediaOnlyWhereATrackStreamOrItemDescribesRealSamples) {
    struct Case {
        std::string name;
        std::string bytes;
        bool media;
    };
    const std::string fastStart = video("fast.mp4", "-pix_fmt yuv420p -movflags +faststart");
    const std::string sound = " -f lavfi -i sine=duration=0.4 -shortest";
    const std::vector<Case> cases = {
        // Real files, and the same with what their decoders read past.
        {"clip.mp4", video("clip.mp4", "-pix_fmt yuv420p"), true},
        {"fast start.mp4", fastStart, true},
        {"size never written.mp4", withMediaDataSizeUnwritten(fastStart), true},
        {"large media data first.mov", withLargeMediaDataSize(video("clip.mov", "-pix_fmt yuv420p")), true},
        {"cut at half.mp4", test::flawed_media::cutTo(fastStart, 50), true},
        {"fragmented.mp4", video("fragmented.mp4", "-pix_fmt yuv420p -movflags frag_keyframe+empty_moov"), true},
        {"phone.3gp", video("phone.3gp", "-c:v mpeg4"), true},
        {"with sound.mov", video("with sound.mov", sound.substr(1) + " -pix_fmt yuv420p"), true},
        {"clip.avi", video("clip.avi", "-c:v mpeg4"), true},
        {"with sound.avi", video("with sound.avi", sound.substr(1) + " -c:v mjpeg -c:a pcm_s16le"), true},
        {"phone.heic", picture("phone.heic", ""), true},
        {"phone.avif", picture("phone.avif", "-A"), true},
        // A movie header with an empty track, under a movie's and a picture's brand.
        {"empty track.mp4", isoBox("ftyp", std::string("isom\0\0\0\0", 8) + "isom") +
                                isoBox("moov", kMovieHeader + isoBox("trak", isoBox("tkhd", std::string(84, '\0')))) + kKey,
         false},
        {"HEIF brand before a movie.heic", isoBox("ftyp", std::string("heic\0\0\0\0", 8) + "mif1heic") +
                                               isoBox("moov", kMovieHeader + isoBox("trak", isoBox("tkhd", std::string(84, '\0')))) + kText,
         false},
        // A track whose description names no codec, or a codec and no samples and no fragments.
        {"no codec.mov", isoBox("moov", kMovieHeader + trackOf(isoBox("stsd", kNone + kNone) + isoBox("stsz", kNone + kNone + bigEndian32(1)) +
                                                               isoBox("stco", kNone + bigEndian32(1) + bigEndian32(8)))) + kKey,
         false},
        {"codec without samples.mp4", isoBox("ftyp", std::string("isom\0\0\0\0", 8) + "isom") +
                                          isoBox("moov", kMovieHeader + trackOf(kCodec + isoBox("stsz", kNone + kNone + kNone))) + kText,
         false},
        {"fragment without samples.mp4", isoBox("ftyp", std::string("isom\0\0\0\0", 8) + "isom") +
                                             isoBox("moov", kMovieHeader + trackOf(kCodec)) +
                                             isoBox("moof", isoBox("mfhd", std::string(8, '\0')) + isoBox("traf", isoBox("tfhd", std::string(8, '\0')))) +
                                             isoBox("mdat", kKey),
         false},
        // A picture's handler with no coded item, or an item of metadata only.
        {"picture handler only.heic", isoBox("ftyp", std::string("heic\0\0\0\0", 8) + "mif1heic") +
                                          isoBox("meta", kNone + isoBox("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0'))) + kKey,
         false},
        {"metadata item only.heic", [] {
             std::string heic = test::media_bytes_detail::isoPicture(isoBox("ftyp", std::string("heic\0\0\0\0", 8) + "mif1heic"), kKey);
             heic.replace(heic.find("hvc1"), 4, "Exif");
             return heic;
         }(),
         false},
        // An AVI whose first frame chunk holds a byte, and one whose stream names no codec.
        {"one-byte frame.avi", test::media_bytes_detail::avi("x") + kKey, false},
        {"stream without format.avi", [] {
             const std::string stream = "LIST" + littleEndian32(4 + 8 + 56) + "strl" + "strh" + littleEndian32(56) + "vids" + std::string(52, '\0');
             const std::string header = "LIST" + littleEndian32(4 + 64 + stream.size()) + "hdrl" + "avih" + littleEndian32(56) +
                                        std::string(56, '\0') + stream;
             return "RIFF" + littleEndian32(4000) + "AVI " + header + "LIST" + littleEndian32(4 + 12) + "movi" + "00dc" + littleEndian32(4) +
                    "xyzw" + kKey;
         }(),
         false},
        // A stream of another kind (a text's) beside the video, as players
        // pass it over; alone, with no video or sound, no AVI of media.
        {"text beside video.avi", [] {
             std::string avi = test::media_bytes_detail::avi("frame one") + kKey;
             const std::string text = "LIST" + littleEndian32(4 + 8 + 56) + "strl" + "strh" + littleEndian32(56) + "txts" +
                                      std::string(52, '\0');
             const auto grow = [&](std::size_t at) {
                 std::uint32_t size = 0;
                 for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(avi[at + i]);
                 avi.replace(at, 4, littleEndian32(size + text.size()));
             };
             const std::size_t headerEnd = 20 + (static_cast<unsigned char>(avi[16]) | static_cast<unsigned char>(avi[17]) << 8);
             avi.insert(headerEnd, text);
             grow(4);
             grow(16);
             return avi;
         }(),
         true},
        {"text alone.avi", [] {
             const std::string stream = "LIST" + littleEndian32(4 + 8 + 56) + "strl" + "strh" + littleEndian32(56) + "txts" + std::string(52, '\0');
             const std::string header = "LIST" + littleEndian32(4 + 64 + stream.size()) + "hdrl" + "avih" + littleEndian32(56) +
                                        std::string(56, '\0') + stream;
             return "RIFF" + littleEndian32(4000) + "AVI " + header + "LIST" + littleEndian32(4 + 12) + "movi" + "00tx" + littleEndian32(4) +
                    "xyzw" + kKey;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extension = fs::path(c.name).extension().string().substr(1);
        const ContentJudgement judged = judgeContent(extension, spanOf(c.bytes));
        EXPECT_EQ(judged.verdict, c.media ? ContentVerdict::itsKind : ContentVerdict::notMedia) << judged.found;
        const fs::path file = dir / c.name;
        writeAll(file, c.bytes);
        if (c.media) {
            EXPECT_NO_THROW(requireContentOfItsKind(file));
        } else {
            EXPECT_THROW(requireContentOfItsKind(file), std::system_error);
        }
    }
}

}  // namespace
}  // namespace tolvane::content_samples
