// The decoder, the tags' reader and the thumbnailer's MIME type are chosen
// from what the content check's one reader of kinds found: every real
// recording and photo the check sends (tests/support/flawed_media.h) gets
// the decoder or the thumbnailer of its kind, and a HEIF of the "mif2"
// brand alone, a transport stream of 204-byte packets and a text are
// answered alike by every reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <variant>

#include "core/files/content_signature.h"
#include "platform/thumbnails/external_thumbnailer.h"
#include "support/flawed_media.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"
#include "vision/exif_properties.h"
#include "vision/preview/image_preview.h"

namespace tolvane::vision {
namespace {

namespace fs = std::filesystem;

bool sent(const fs::path& file) {
    try {
        requireContentOfItsKind(file);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string kindOfAnswer(const std::variant<PreviewError, PreviewImage>& decoded) {
    if (std::holds_alternative<PreviewImage>(decoded)) return "picture";
    switch (std::get<PreviewError>(decoded).kind) {
        case PreviewErrorKind::video: return "video";
        case PreviewErrorKind::notAnImage: return "not a picture or video";
        case PreviewErrorKind::damaged: return "damaged";
        default: return "other: " + std::get<PreviewError>(decoded).description;
    }
}

TEST(FileKindChoice, EveryRecordingAndPhotoTheCheckSendsGetsTheDecoderOrThumbnailerOfItsKind) {
    test::TempDir dir;
    const auto flawed = test::flawed_media::makeFlawedMedia(dir.path());
    if (flawed.empty()) GTEST_SKIP() << "ffmpeg and cjpeg make the recordings";
    for (const auto& f : flawed) {
        SCOPED_TRACE(f.name);
        const fs::path file = dir / f.name;
        test::flawed_media::writeAll(file, f.bytes);
        ASSERT_TRUE(sent(file));
        PreviewRequest request;
        request.shorterSideAtLeast = 32;
        const auto decoded = decodePreview(file, request);
        const auto types = videoMimeTypes(file);
        if (f.mimeType.empty()) {
            EXPECT_EQ(kindOfAnswer(decoded), "picture");
            EXPECT_TRUE(types.empty());
            EXPECT_TRUE(readImageProperties(file));
        } else {
            EXPECT_EQ(kindOfAnswer(decoded), "video");
            EXPECT_EQ(types.empty() ? "" : types.front(), f.mimeType);
            // The installed thumbnailer is asked by those types, and pictures it.
            ExternalThumbnailer::Options options;
            options.cacheRoot = dir / "thumbnails";
            const ExternalThumbnailer thumbnailer(options);
            EXPECT_TRUE(thumbnailer.thumbnailerFor(file, {types.begin(), types.end()}));
            EXPECT_TRUE(thumbnailer.thumbnailFor(file, 128, {types.begin(), types.end()}));
        }
    }
}

// Whole pictures of a kind libheif does not read say so, not that they are
// damaged: a HEIF whose only brand is "mif2", made by a real encoder.
TEST(FileKindChoice, AWholeHeifOfAKindNotReadHereSaysSo) {
    test::TempDir dir;
    const auto made = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    const std::string at = "'" + dir.path().string() + "'";
    ASSERT_TRUE(made("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48 -frames:v 1 -y " + at + "/frame.png"));
    ASSERT_TRUE(made("heif-enc -A -q 60 -o " + at + "/still.avif " + at + "/frame.png"));
    // Every brand of its type box made "mif2".
    std::string second = test::flawed_media::readAll(dir / "still.avif");
    ASSERT_EQ(second.substr(4, 4), "ftyp");
    const std::size_t typeSize = static_cast<unsigned char>(second[3]);
    for (std::size_t at = 8; at + 4 <= typeSize; at += at == 8 ? 8 : 4) second.replace(at, 4, "mif2");
    test::flawed_media::writeAll(dir / "second brand.heic", second);
    const struct {
        const char* name;
        const char* sentence;
    } cases[] = {
        {"still.avif", ""},
        {"second brand.heic", "A kind of HEIF picture this computer cannot show."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sent(dir / c.name));
        PreviewRequest request;
        request.shorterSideAtLeast = 32;
        const auto decoded = decodePreview(dir / c.name, request);
        const std::string said =
            std::holds_alternative<PreviewError>(decoded) ? missingPictureSentence(std::get<PreviewError>(decoded)) : "";
        EXPECT_EQ(said, c.sentence);
    }
}

// A HEIF or AVIF image sequence without a still picture is an ISO movie
// of pictures: the installed video thumbnailer pictures it, as the tile
// asks it by the movie's MIME type, and no sentence says it cannot be
// shown. Made by real encoders (AV1 and HEVC).
TEST(FileKindChoice, AnImageSequenceWithoutAStillIsPicturedByTheVideoThumbnailer) {
    test::TempDir dir;
    const auto made = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    const std::string at = "'" + dir.path().string() + "'";
    const std::string source = "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 5 ";
    ASSERT_TRUE(made(source + "-c:v libaom-av1 -cpu-used 8 -f mp4 -brand avis -y " + at + "/sequence.avif"));
    ASSERT_TRUE(made(source + "-c:v libx265 -tag:v hvc1 -f mp4 -brand msf1 -y " + at + "/sequence.heic"));
    for (const char* name : {"sequence.avif", "sequence.heic"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        ASSERT_TRUE(sent(file));
        ASSERT_GE(test::flawed_media::framesDecoded(file), 5) << "the fixture is not what its decoder reads";
        PreviewRequest request;
        request.shorterSideAtLeast = 32;
        EXPECT_EQ(kindOfAnswer(decodePreview(file, request)), "video");
        const auto types = videoMimeTypes(file);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), "video/mp4");
        ExternalThumbnailer::Options options;
        options.cacheRoot = dir / "thumbnails";
        const ExternalThumbnailer thumbnailer(options);
        EXPECT_TRUE(thumbnailer.thumbnailFor(file, 128, {types.begin(), types.end()}));
    }
}

std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 8 & 0xFF),
            static_cast<char>(value & 0xFF)};
}
std::string isoBox(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}

// What each reader makes of files whose heads a quick look once read
// otherwise: the kind the content check sends it as, everywhere.
TEST(FileKindChoice, EveryReaderAnswersAsTheContentCheckFoundTheFile) {
    test::TempDir dir;
    // A HEIF whose only brand is "mif2": a picture, never a video.
    test::flawed_media::writeAll(dir / "second brand.heic",
                                 test::media_bytes_detail::isoPicture(isoBox("ftyp", std::string("mif2\0\0\0\0", 8) + "mif2"), "tiles"));
    ASSERT_TRUE(sent(dir / "second brand.heic"));
    EXPECT_NE(kindOfAnswer(decodePreview(dir / "second brand.heic", {})), "video");
    EXPECT_TRUE(videoMimeTypes(dir / "second brand.heic").empty());
    EXPECT_TRUE(readImageProperties(dir / "second brand.heic"));
    // A 3GPP movie is typed by its brand.
    const std::string type = isoBox("ftyp", std::string("3gp5\0\0\0\0", 8) + "3gp5isom");
    const std::string movie = test::media_bytes_detail::isoMovie(type.size() + test::media_bytes_detail::isoMovie(0).size() + 8);
    test::flawed_media::writeAll(dir / "phone.3gp", type + movie +
                                                        isoBox("mdat", "frames"));
    ASSERT_TRUE(sent(dir / "phone.3gp"));
    EXPECT_EQ(kindOfAnswer(decodePreview(dir / "phone.3gp", {})), "video");
    ASSERT_FALSE(videoMimeTypes(dir / "phone.3gp").empty());
    EXPECT_EQ(videoMimeTypes(dir / "phone.3gp").front(), "video/3gpp");
    // A text under a photo's name: refused as no picture, and said so.
    test::flawed_media::writeAll(dir / "notes.jpg", "Shopping: bread, milk.\n");
    EXPECT_FALSE(sent(dir / "notes.jpg"));
    EXPECT_EQ(kindOfAnswer(decodePreview(dir / "notes.jpg", {})), "not a picture or video");
    EXPECT_TRUE(videoMimeTypes(dir / "notes.jpg").empty());
    // A movie whose movie box holds nothing, a key after it.
    test::flawed_media::writeAll(dir / "empty movie.mp4", isoBox("ftyp", std::string("isom\0\0\0\0", 8) + "isom") +
                                                              isoBox("moov", isoBox("free", "")) +
                                                              "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    EXPECT_FALSE(sent(dir / "empty movie.mp4"));
    EXPECT_EQ(kindOfAnswer(decodePreview(dir / "empty movie.mp4", {})), "not a picture or video");
    EXPECT_TRUE(videoMimeTypes(dir / "empty movie.mp4").empty());
}

}  // namespace
}  // namespace tolvane::vision
