// The content check over real pictures and videos with the small flaws
// their decoders read past, made here by the installed tools (ffmpeg,
// cjpeg, tiffcp, heif-enc): each is sent, once the decoder has shown that
// it reads the file. Files cut so short that nothing in them plays are
// refused as damaged, and crafted files with no picture or movie in them
// as not a picture or video, under every media name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "core/files/content_signature.h"
#include "core/files/file_content_error.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"

namespace tolvane::content_flaws {
namespace {

using tolvane::ContentJudgement;

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string shellQuoted(const fs::path& file) { return "'" + file.string() + "'"; }

bool installed(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

int run(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string be(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}
std::string box(const std::string& type, const std::string& payload) { return be(payload.size() + 8, 4) + type + payload; }

// A BigTIFF of 2 x 2 grey pixels in one strip, its directory after them, in either byte order.
std::string bigTiff(bool little) {
    const auto n = [&](std::uint64_t value, int bytes) { return little ? le(value, bytes) : be(value, bytes); };
    std::string out = little ? std::string("II+\0", 4) : std::string("MM\0+", 4);
    out += n(8, 2) + n(0, 2) + n(24, 8);
    out += std::string("\x10\x80\xC0\xF0", 4) + std::string(4, '\0');  // the strip, padded to 24
    // Tag, type, count, value: SHORT 3, LONG8 16.
    const std::pair<std::uint16_t, std::pair<std::uint16_t, std::uint64_t>> entries[] = {
        {256, {3, 2}}, {257, {3, 2}}, {258, {3, 8}}, {259, {3, 1}}, {262, {3, 1}},
        {273, {16, 16}}, {277, {3, 1}}, {278, {3, 2}}, {279, {16, 4}},
    };
    out += n(std::size(entries), 8);
    for (const auto& [tag, value] : entries) {
        out += n(tag, 2) + n(value.first, 2) + n(1, 8);
        out += value.first == 3 ? n(value.second, 2) + std::string(6, '\0') : n(value.second, 8);
    }
    return out + n(0, 8);
}

class ContentSignatureFlawsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!installed("ffmpeg") || !installed("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed to make media";
    }

    // `seconds` of a test pattern at 25 frames a second, a keyframe every ten.
    std::string video(const std::string& name, const std::string& options, double seconds = 2) {
        const fs::path file = dir / ("made " + name);
        const std::string command = "ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=" + std::to_string(seconds) +
                                    ":size=64x48:rate=25 -g 10 " + options + " -y " + shellQuoted(file);
        EXPECT_EQ(run(command), 0) << command;
        return readAll(file);
    }
    std::string picture(const std::string& name, const std::string& options = "") {
        const fs::path file = dir / ("made " + name);
        const std::string command =
            "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48 -frames:v 1 " + options + " -y " + shellQuoted(file);
        EXPECT_EQ(run(command), 0) << command;
        return readAll(file);
    }
    // A JPEG as libjpeg writes it.
    std::string jpeg() {
        if (!installed("cjpeg")) return picture("photo.jpg");
        const std::string ppm = picture("photo.ppm");
        const fs::path file = dir / "made by cjpeg.jpg";
        EXPECT_EQ(run("cjpeg -outfile " + shellQuoted(file) + " " + shellQuoted(dir / "made photo.ppm")), 0);
        return readAll(file);
    }

    // The video frames ffmpeg decodes from `file` (none when it cannot read it).
    static int framesDecoded(const fs::path& file) {
        const std::string command = "ffprobe -v quiet -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                                    shellQuoted(file);
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return 0;
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = ::pclose(pipe);
        return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atoi(line) : 0;
    }
    // Whether libjpeg decodes `file` to the pixels of `original` (a warning allowed).
    bool jpegDecodesAs(const fs::path& file, const std::string& original) {
        if (!installed("djpeg")) return framesDecoded(file) == 1;
        writeAll(dir / "original.jpg", original);
        const int status = run("djpeg -outfile " + shellQuoted(dir / "decoded.ppm") + " " + shellQuoted(file));
        run("djpeg -outfile " + shellQuoted(dir / "original.ppm") + " " + shellQuoted(dir / "original.jpg"));
        const std::string decoded = readAll(dir / "decoded.ppm");
        fs::remove(dir / "decoded.ppm");
        return (status == 0 || status == 2) && !decoded.empty() && decoded == readAll(dir / "original.ppm");
    }
    // Whether libtiff reads `file`'s directory and pixels.
    static bool tiffReads(const fs::path& file) {
        if (!installed("tiffinfo")) return framesDecoded(file) == 1;
        return run("tiffinfo -D " + shellQuoted(file)) == 0;
    }
    static bool heifReads(const fs::path& file) {
        return installed("heif-convert") && run("heif-convert " + shellQuoted(file) + " " + shellQuoted(file.string() + ".png")) == 0;
    }

    test::TempDir dir;
};

std::string cutTo(const std::string& bytes, double share) {
    return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
}

// The JPEG with `stray` inserted before the segment at `segment` (0: the first after the start of image).
std::string withStrayBytes(const std::string& jpeg, int segment, const std::string& stray) {
    std::size_t at = 2;
    for (int i = 0; i < segment; ++i) at += 2 + (static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]));
    return jpeg.substr(0, at) + stray + jpeg.substr(at);
}

// The movie with `inserted` before its first top-level box of `type`.
std::string withBoxBefore(const std::string& movie, const std::string& type, const std::string& inserted) {
    std::size_t at = 0;
    while (at + 8 <= movie.size() && movie.compare(at + 4, 4, type) != 0) {
        at += static_cast<std::uint32_t>(static_cast<std::uint8_t>(movie[at]) << 24 | static_cast<std::uint8_t>(movie[at + 1]) << 16 |
                                         static_cast<std::uint8_t>(movie[at + 2]) << 8 | static_cast<std::uint8_t>(movie[at + 3]));
    }
    return movie.substr(0, at) + inserted + movie.substr(at);
}

TEST_F(ContentSignatureFlawsTest, AFileItsDecoderReadsIsSentFlawsAndAll) {
    struct Flawed {
        std::string name;
        std::string bytes;
        std::function<bool(const fs::path&)> decoderReads;
    };
    const std::string photo = jpeg();
    const auto jpegReads = [&](const fs::path& file) { return jpegDecodesAs(file, photo); };
    const auto plays = [](int frames) { return [frames](const fs::path& file) { return framesDecoded(file) >= frames; }; };
    const std::string fastStart = video("fast.mp4", "-pix_fmt yuv420p -movflags +faststart", 2.4);
    const std::string fragmented = video("fragmented.mp4", "-pix_fmt yuv420p -movflags frag_keyframe+empty_moov", 4.8);
    const std::string mp4 = video("clip.mp4", "-pix_fmt yuv420p");
    const std::string mov = video("clip.mov", "-pix_fmt yuv420p");
    std::vector<Flawed> flawed = {
        // Stray bytes between header segments, which libjpeg skips with a warning.
        {"stray after JFIF.jpg", withStrayBytes(photo, 1, std::string(3, '\0')), jpegReads},
        {"stray before frame.jpg", withStrayBytes(photo, 3, "abcde"), jpegReads},
        {"stray marker-like.jpg", withStrayBytes(photo, 2, std::string("\x01\xFF\x00\x02", 4)), jpegReads},
        // An MP4 cut short by 1%: 59 of 60 frames still play.
        {"cut by one percent.mp4", cutTo(fastStart, 0.99), plays(50)},
        // A fragmented recording broken off at 90%.
        {"fragmented cut.mp4", cutTo(fragmented, 0.9), plays(90)},
        {"fragmented cut.mov", cutTo(fragmented, 0.9), plays(90)},
        // A Matroska recording broken off after its first blocks.
        {"cut.mkv", cutTo(video("clip.mkv", "-pix_fmt yuv420p"), 0.9), plays(30)},
        // Padding after the last box: zeros, or junk a writer left.
        {"zero padded.mp4", mp4 + std::string(4096, '\0'), plays(50)},
        {"junk padded.mov", mov + "\x01\x02 left over by the camera's writer", plays(50)},
        {"short padding.mp4", mp4 + std::string(3, '\0'), plays(50)},
        // A box of a maker's own type before the movie box.
        {"maker box.mp4", withBoxBefore(mp4, "moov", box("Vndr", "a camera maker's own data")), plays(50)},
        // BigTIFF, written by hand in both byte orders.
        {"big little-endian.tif", bigTiff(true), tiffReads},
        {"big big-endian.tiff", bigTiff(false), tiffReads},
        // Video kinds the check now reads rather than lets through.
        {"dvd.vob", video("dvd.vob", "-f vob -c:v mpeg2video"), plays(40)},
        {"camcorder.mod", video("camcorder.mod", "-f vob -c:v mpeg2video"), plays(40)},
        {"clip.flv", video("clip.flv", "-f flv -c:v flv"), plays(40)},
    };
    if (installed("tiffcp")) {
        picture("scan.tif");
        ASSERT_EQ(run("tiffcp -8 " + shellQuoted(dir / "made scan.tif") + " " + shellQuoted(dir / "made big.tif")), 0);
        flawed.push_back({"scanner big.tif", readAll(dir / "made big.tif"), tiffReads});
    }
    if (installed("heif-enc")) {
        picture("phone.png");
        ASSERT_EQ(run("heif-enc -q 50 -o " + shellQuoted(dir / "made phone.heic") + " " + shellQuoted(dir / "made phone.png")), 0);
        const std::string heic = readAll(dir / "made phone.heic");
        flawed.push_back({"padded.heic", heic + std::string(512, '\0'), heifReads});
        flawed.push_back({"phone.heic", heic, heifReads});
        if (run("heif-enc -A -q 50 -o " + shellQuoted(dir / "made phone.avif") + " " + shellQuoted(dir / "made phone.png")) == 0) {
            flawed.push_back({"padded.avif", readAll(dir / "made phone.avif") + std::string(64, '\0'), heifReads});
        }
    }
    if (run("ffmpeg -v error -hide_banner -h encoder=libtheora") == 0) {
        flawed.push_back({"clip.ogv", video("clip.ogv", "-c:v libtheora"), plays(40)});
    }
    for (const Flawed& f : flawed) {
        SCOPED_TRACE(f.name);
        const fs::path file = dir / f.name;
        writeAll(file, f.bytes);
        ASSERT_TRUE(f.decoderReads(file)) << "the fixture is not what its decoder reads";
        std::string extension = file.extension().string().substr(1);
        const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size());
        const ContentJudgement judged = judgeContent(extension, whole);
        EXPECT_EQ(judged.verdict, ContentVerdict::itsKind) << judged.found;
        EXPECT_NO_THROW(requireContentOfItsKind(file));
    }
}

TEST_F(ContentSignatureFlawsTest, AFileCutSoShortThatNothingPlaysIsDamagedNotSomethingElse) {
    struct Cut {
        std::string name;
        std::string bytes;
        std::function<bool(const fs::path&)> decoderReads;
    };
    const std::string photo = jpeg();
    const auto plays = [](const fs::path& file) { return framesDecoded(file) > 0; };
    const auto jpegReads = [&](const fs::path& file) {
        return installed("djpeg") ? run("djpeg -outfile " + shellQuoted(dir / "decoded.ppm") + " " + shellQuoted(file)) != 1 : plays(file);
    };
    const auto tiffReadsAny = [](const fs::path& file) { return tiffReads(file); };
    const std::string png = picture("photo.png");
    const Cut cuts[] = {
        // MP4 and MOV whose movie box, at the end, was lost.
        {"movie lost.mp4", cutTo(video("clip.mp4", "-pix_fmt yuv420p"), 0.6), plays},
        {"movie lost.mov", cutTo(video("clip.mov", "-pix_fmt yuv420p"), 0.6), plays},
        {"fragment lost.mp4", cutTo(video("fragmented.mp4", "-pix_fmt yuv420p -movflags frag_keyframe+empty_moov"), 0.03), plays},
        // A JPEG that ends inside its header, or right after one of its segments.
        {"header.jpg", photo.substr(0, 100), jpegReads},
        {"segment end.jpg", withStrayBytes(photo, 2, "").substr(0, 2 + 18 + 69), jpegReads},
        {"tiny.png", png.substr(0, 20), plays},
        {"big cut.tif", bigTiff(true).substr(0, 40), tiffReadsAny},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        writeAll(file, c.bytes);
        ASSERT_FALSE(c.decoderReads(file)) << "the fixture still plays";
        try {
            requireContentOfItsKind(file);
            ADD_FAILURE() << "sent";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), make_error_code(FileContentError::damaged)) << error.what();
            EXPECT_EQ(std::string(error.what()).find("not a picture or video"), std::string::npos) << error.what();
        }
    }
}

// Every media name the check compares, the video names it now reads among them.
constexpr const char* kMediaNames[] = {
    "jpg", "jpeg", "png", "gif", "tif", "tiff", "bmp", "webp", "heic", "heif", "hif", "avif", "mp4", "m4v", "3gp",
    "mov", "qt", "avi", "divx", "mkv", "webm", "mpg", "mpeg", "vob", "mod", "tod", "m2v", "wmv", "asf", "flv", "ogv",
    "f4v", "mts", "m2ts", "ts", "h264", "dng", "cr2", "nef", "cr3", "raf", "orf", "rw2", "crw", "mrw", "x3f"};

TEST(ContentSignatureNotMediaTest, AKeyInsideAnIsoFileWithoutAMovieIsRefusedUnderEveryMediaName) {
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END-----\n";
    const auto ftyp = [](const std::string& brands) { return box("ftyp", brands.substr(0, 4) + std::string(4, '\0') + brands); };
    const auto toEnd = [](const std::string& type, const std::string& payload) { return std::string(4, '\0') + type + payload; };
    const std::string handler = box("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0'));
    struct Crafted {
        const char* what;
        std::string bytes;
    };
    const Crafted crafted[] = {
        // A type box, then one box of size 0 (to the end) holding a key.
        {"free to end", ftyp("isomiso2mp41") + toEnd("free", key)},
        {"media data to end", ftyp("isomiso2mp41") + toEnd("mdat", key)},
        {"QuickTime reserve", ftyp("qt  qt  ") + toEnd("wide", key)},
        {"picture data to end", ftyp("heicmif1heic") + toEnd("mdat", key)},
        {"AVIF", ftyp("avifmif1avif") + box("free", "") + toEnd("skip", key)},
        {"CR3", ftyp("crx isom") + toEnd("mdat", key)},
        // Boxes that fit the file exactly, none of them a movie or a picture.
        {"boxes without a movie", ftyp("isomiso2") + box("free", "") + box("mdat", key)},
        {"movie box of a key", ftyp("isomiso2") + toEnd("moov", key)},
        {"fragment of a key", ftyp("isomiso2") + toEnd("moof", key)},
        {"metadata of no picture", ftyp("heicmif1") + box("meta", std::string(4, '\0') + box("hdlr", std::string(8, '\0') + "vide" + std::string(13, '\0'))) + box("mdat", key)},
        {"metadata then a key", ftyp("heicmif1") + toEnd("meta", std::string(4, '\0') + handler + key)},
        {"type box only", ftyp("isomiso2")},
        // The kinds whose names the check lets through, their heads on a key.
        {"Flash video head", std::string("FLV\x01\x05\0\0\0\x09", 9) + key},
        {"Ogg head", std::string("OggS\0\x02", 6) + key},
        {"MPEG pack head", std::string("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xF8", 14) + key},
        {"BigTIFF head", std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + key},
        {"big-endian BigTIFF head", std::string("MM\0+\0\x08\0\0\0\0\0\0\0\0\0\x10", 16) + key},
        {"a key", key},
    };
    for (const Crafted& c : crafted) {
        for (const char* name : kMediaNames) {
            SCOPED_TRACE(std::string(c.what) + " as ." + name);
            const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
            const ContentJudgement judged = judgeContent(name, whole);
            EXPECT_EQ(judged.verdict, ContentVerdict::notMedia) << judged.found;
            EXPECT_FALSE(judged.found.empty());
        }
    }
    // The same with a movie box is a movie.
    const std::string type = ftyp("isomiso2mp41");
    using test::media_bytes_detail::isoMovie;
    const std::string withMovie = type + isoMovie(type.size() + isoMovie(0).size() + 8) + toEnd("mdat", key);
    const std::span<const std::uint8_t> whole(reinterpret_cast<const std::uint8_t*>(withMovie.data()), withMovie.size());
    EXPECT_EQ(judgeContent("mp4", whole).verdict, ContentVerdict::itsKind);
    // Refused from disk with its reason, under each ISO name.
    test::TempDir dir;
    const std::string crafted0 = crafted[0].bytes;
    for (const char* name : {"key.mp4", "key.mov", "key.heic", "key.avif", "key.3gp", "key.cr3", "key.vob", "key.flv"}) {
        SCOPED_TRACE(name);
        writeAll(dir / name, crafted0);
        try {
            requireContentOfItsKind(dir / name);
            ADD_FAILURE() << "sent";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), make_error_code(FileContentError::contentNotOfItsKind)) << error.what();
        }
    }
}

}  // namespace
}  // namespace tolvane::content_flaws
