// The content check over real recordings and photos with the flaws their
// decoders read past (tests/support/flawed_media.h): what lies after the
// first structure a decoder needs is never a reason to refuse. And the
// other way round, an ISO file whose movie or fragment holds no track is no
// video, whatever follows it.
#include <gtest/gtest.h>

#include <system_error>

#include "core/files/content_signature.h"
#include "core/files/file_content_error.h"
#include "support/flawed_media.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"

namespace tolvane::content_recordings {
namespace {

namespace fs = std::filesystem;
using test::flawed_media::Flawed;

std::span<const std::uint8_t> spanOf(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 8 & 0xFF),
            static_cast<char>(value & 0xFF)};
}
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}

TEST(ContentSignatureRecordingsTest, ARecordingOrPhotoItsDecoderReadsIsSentWhateverFollowsItsHead) {
    test::TempDir dir;
    const std::vector<Flawed> flawed = test::flawed_media::makeFlawedMedia(dir.path());
    if (flawed.empty()) GTEST_SKIP() << "ffmpeg and cjpeg make the recordings";
    for (const Flawed& f : flawed) {
        SCOPED_TRACE(f.name);
        const fs::path file = dir / f.name;
        test::flawed_media::writeAll(file, f.bytes);
        ASSERT_TRUE(f.decoderReads(file)) << "the fixture is not what its decoder reads";
        const ContentJudgement judged = judgeContent(file.extension().string().substr(1), spanOf(f.bytes));
        EXPECT_EQ(judged.verdict, ContentVerdict::itsKind) << judged.found;
        EXPECT_NO_THROW(requireContentOfItsKind(file));
    }
}

// A movie box that holds nothing, only a reserve or only user data, or a
// fragment of only its header, with a key or a text after it: no stream to
// play, under every media name.
TEST(ContentSignatureRecordingsTest, AnEmptyMovieFollowedByAKeyOrATextIsRefused) {
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END-----\n";
    const std::string text = "Dear Ann, the keys are under the mat. See you on Tuesday.\n";
    const std::string videoType = box("ftyp", std::string("isom\0\0\x02\0", 8) + "isomiso2mp41");
    const std::string pictureType = box("ftyp", std::string("heic\0\0\0\0", 8) + "mif1heic");
    const std::string quickTimeType = box("ftyp", std::string("qt  \0\0\0\0", 8) + "qt  ");
    const std::string header = box("mvhd", std::string(100, '\0'));
    const std::string emptyMovies[] = {
        box("moov", ""),
        box("moov", box("free", "")),
        box("moov", box("udta", box("free", std::string(16, '\0')))),
        box("moov", box("free", "") + box("udta", "")),
        box("moov", header),
        box("moov", box("udta", "") + box("trak", "")),
    };
    const std::string emptyFragment = box("moof", box("mfhd", std::string(8, '\0')));
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& after : {key, text}) {
        for (const std::string& type : {videoType, pictureType, quickTimeType}) {
            for (const std::string& movie : emptyMovies) files.emplace_back("movie", type + movie + after);
            files.emplace_back("fragment", type + box("moov", header + box("trak", "")) + emptyFragment + after);
            files.emplace_back("fragment first", type + emptyFragment + after);
        }
        // QuickTime without a type box.
        for (const std::string& movie : emptyMovies) files.emplace_back("old QuickTime", movie + after);
    }
    for (const auto& [what, bytes] : files) {
        for (const char* name : {"mp4", "mov", "m4v", "3gp", "heic", "avif", "cr3"}) {
            SCOPED_TRACE(what + " as ." + name);
            const ContentJudgement judged = judgeContent(name, spanOf(bytes));
            EXPECT_EQ(judged.verdict, ContentVerdict::notMedia) << judged.found;
        }
    }
    // With its header and a track whose sample lies in the file, the same movie is one.
    using test::media_bytes_detail::isoMovie;
    const std::string movie = isoMovie(videoType.size() + isoMovie(0).size());
    EXPECT_EQ(judgeContent("mp4", spanOf(videoType + movie + key)).verdict, ContentVerdict::itsKind);
    EXPECT_EQ(judgeContent("mov", spanOf(isoMovie(isoMovie(0).size()) + key)).verdict, ContentVerdict::itsKind);
    // Refused from disk as not a picture or video.
    test::TempDir dir;
    test::flawed_media::writeAll(dir / "empty movie.mp4", videoType + box("moov", box("free", "")) + key);
    try {
        requireContentOfItsKind(dir / "empty movie.mp4");
        ADD_FAILURE() << "sent";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), make_error_code(FileContentError::contentNotOfItsKind)) << error.what();
    }
}

// A HEIF whose only brand is "mif2" is a picture, as its brand says.
TEST(ContentSignatureRecordingsTest, AHeifOfTheSecondImageBrandIsAPicture) {
    const std::string heif = test::media_bytes_detail::isoPicture(box("ftyp", std::string("mif2\0\0\0\0", 8) + "mif2"), "tiles");
    const ContentJudgement judged = judgeContent("heic", spanOf(heif));
    EXPECT_EQ(judged.verdict, ContentVerdict::itsKind);
    EXPECT_EQ(judged.found, "a HEIF or AVIF picture");
}

}  // namespace
}  // namespace tolvane::content_recordings
