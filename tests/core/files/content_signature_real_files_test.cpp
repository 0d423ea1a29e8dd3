// The content check over real pictures and videos, as ffmpeg's muxers and
// encoders write them (skipped without ffmpeg): every one passes under its
// own name, and the same files cut short or with a key behind their first
// bytes do not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/files/content_signature.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
}

// The file without its first `count` top-level boxes: the QuickTime movies
// older cameras write begin with what ffmpeg writes after its type box.
std::string withoutLeadingBoxes(const std::string& movie, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) at += bigEndian32(movie, at);
    return movie.substr(at);
}

bool judgedOfItsKind(const fs::path& file, std::string& why) {
    try {
        requireContentOfItsKind(file);
        return true;
    } catch (const std::system_error& error) {
        why = error.what();
        return false;
    }
}

class ContentSignatureRealFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed to make media";
    }
    // Makes `name` with ffmpeg from a test pattern: `picture` one frame, else half a second.
    fs::path make(const std::string& name, const std::string& options, bool picture = false) {
        const fs::path file = dir / name;
        const std::string input = picture ? "-f lavfi -i testsrc=size=64x48 -frames:v 1"
                                          : "-f lavfi -i testsrc=duration=0.5:size=64x48:rate=25";
        const std::string command =
            "ffmpeg -v error -nostdin " + input + " " + options + " -y '" + file.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }
    test::TempDir dir;
};

TEST_F(ContentSignatureRealFilesTest, EveryPictureAndVideoAMuxerWritesPassesAndTheSameCutShortDoesNot) {
    struct Made {
        const char* name;
        const char* options;
        bool picture;
        // Whether the structure the check reads spans the whole file, so the
        // file cut short is refused: not for streams (MPEG program and
        // transport streams, Windows Media's data packets) nor kinds read
        // only to their first block, scan or image data (JPEG, GIF, PNG),
        // which are whole kinds again when cut, as their decoders take them.
        bool spansFile = true;
    };
    const Made made[] = {
        {"photo.jpg", "", true, false},
        {"photo.png", "", true, false},
        {"photo.gif", "", true, false},
        {"photo.tiff", "", true},
        {"photo.bmp", "", true},
        {"photo.webp", "-c:v libwebp", true},
        {"lossless.webp", "-c:v libwebp -lossless 1", true},
        {"clip.mp4", "-pix_fmt yuv420p", false},
        {"clip.m4v", "-f mp4 -pix_fmt yuv420p", false},
        {"clip.mov", "-pix_fmt yuv420p", false},
        {"fast start.mov", "-pix_fmt yuv420p -movflags +faststart", false},
        {"clip.3gp", "-c:v mpeg4", false},
        {"clip.avi", "-c:v mpeg4", false},
        {"clip.mkv", "-pix_fmt yuv420p", false},
        {"clip.webm", "-c:v libvpx", false},
        {"program.mpg", "-f mpeg -c:v mpeg1video", false, false},
        {"dvd.mpg", "-f vob -c:v mpeg2video", false, false},
        {"elementary.mpeg", "-f mpeg2video", false, false},
        {"broadcast.ts", "-f mpegts -c:v mpeg2video", false, false},
        {"camcorder.mts", "-f mpegts -pix_fmt yuv420p", false, false},
        {"camcorder.m2ts", "-f mpegts -mpegts_m2ts_mode 1 -pix_fmt yuv420p", false, false},
        {"clip.wmv", "-f asf -c:v wmv2", false, false},
    };
    std::vector<std::pair<fs::path, bool>> files;
    for (const Made& m : made) files.emplace_back(make(m.name, m.options, m.picture), m.spansFile);
    // QuickTime movies without a type box, beginning with "wide", "mdat"
    // and "moov", as older cameras write them.
    const std::string movie = readAll(dir / "clip.mov");
    const std::string fastStart = readAll(dir / "fast start.mov");
    ASSERT_EQ(movie.substr(4, 4), "ftyp");
    ASSERT_EQ(movie.substr(bigEndian32(movie, 0) + 4, 4), "wide");
    writeAll(dir / "old wide.mov", withoutLeadingBoxes(movie, 1));
    writeAll(dir / "old mdat.mov", withoutLeadingBoxes(movie, 2));
    writeAll(dir / "old moov.mov", withoutLeadingBoxes(fastStart, 1));
    ASSERT_EQ(readAll(dir / "old mdat.mov").substr(4, 4), "mdat");
    ASSERT_EQ(readAll(dir / "old moov.mov").substr(4, 4), "moov");
    for (const char* name : {"old wide.mov", "old mdat.mov", "old moov.mov"}) files.emplace_back(dir / name, true);

    for (const auto& [file, spansFile] : files) {
        SCOPED_TRACE(file.filename().string());
        std::string why;
        EXPECT_TRUE(judgedOfItsKind(file, why)) << why;
        // The same file cut to its first quarter: its structure no longer fits.
        const std::string bytes = readAll(file);
        const fs::path cut = dir / ("cut " + file.filename().string());
        writeAll(cut, bytes.substr(0, bytes.size() / 4));
        if (spansFile) {
            EXPECT_FALSE(judgedOfItsKind(cut, why));
        }
        // Its first 16 bytes in front of a key.
        const fs::path keyed = dir / ("keyed " + file.filename().string());
        writeAll(keyed, bytes.substr(0, 16) + "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n" +
                            std::string(200, 'A'));
        EXPECT_FALSE(judgedOfItsKind(keyed, why));
    }
}

}  // namespace
}  // namespace tolvane
