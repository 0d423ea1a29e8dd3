#pragma once
// Real recordings and photos with the flaws their decoders read past, made
// in the test by ffmpeg and cjpeg: an AVI whose RIFF size was never written
// (0xFFFFFFFF or 0) or that was cut at 50, 90 and 99%, a transport stream
// cut at its start (mid-packet) or written in 204-byte packets, an MP4 with
// its movie box last cut by one byte or its movie box first cut at half, a
// program stream cut at its start (mid-pack), a raw H.264 stream, a JPEG with thousands of stray bytes
// between segments or an empty comment segment. Each comes with whether its
// decoder reads it (ffprobe's frames, djpeg's pixels), the oracle that it
// is real, and the MIME type its thumbnailer is asked by (empty for a
// picture). Shared by the content check's tests and the tile's.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane::test::flawed_media {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeAll(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

inline std::string quoted(const fs::path& file) { return "'" + file.string() + "'"; }

inline bool installed(const char* tool) {
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

inline int run(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The video frames ffmpeg decodes from `file` (none when it cannot read it).
inline int framesDecoded(const fs::path& file) {
    const std::string command =
        "ffprobe -v quiet -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " + quoted(file);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // The rest read too: a program (a stream's) printing more lines must not die writing them.
    for (char rest[64]; std::fgets(rest, sizeof rest, pipe) != nullptr;) {
    }
    const int status = ::pclose(pipe);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atoi(line) : 0;
}

struct Flawed {
    std::string name;
    std::string bytes;
    // Whether the decoder of its kind reads the file written under `name`.
    std::function<bool(const fs::path&)> decoderReads;
    // The thumbnailer's MIME type for a video; empty for a picture.
    std::string mimeType;
};

inline std::string cutTo(const std::string& bytes, int percent) { return bytes.substr(0, bytes.size() * percent / 100); }

inline std::string withRiffSize(std::string avi, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) avi[4 + i] = static_cast<char>(size >> (8 * i) & 0xFF);
    return avi;
}

// Every 188-byte packet followed by 16 bytes of error correction.
inline std::string in204BytePackets(const std::string& stream) {
    std::string out;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) out += stream.substr(at, 188) + std::string(16, '\0');
    return out;
}

// The JPEG with `inserted` after its first segment (the JFIF one).
inline std::string afterFirstSegment(const std::string& jpeg, const std::string& inserted) {
    const std::size_t at = 4 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8 | static_cast<unsigned char>(jpeg[5]));
    return jpeg.substr(0, at) + inserted + jpeg.substr(at);
}

// Makes the files in `dir`; empty when ffmpeg or cjpeg is missing.
inline std::vector<Flawed> makeFlawedMedia(const fs::path& dir) {
    if (!installed("ffmpeg") || !installed("ffprobe") || !installed("cjpeg") || !installed("djpeg")) return {};
    const auto video = [&](const std::string& name, const std::string& options) {
        const fs::path file = dir / ("made " + name);
        run("ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=2:size=64x48:rate=25 -g 10 " + options + " -y " + quoted(file));
        return readAll(file);
    };
    run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48 -frames:v 1 -y " + quoted(dir / "made photo.ppm"));
    run("cjpeg -outfile " + quoted(dir / "made photo.jpg") + " " + quoted(dir / "made photo.ppm"));
    const std::string photo = readAll(dir / "made photo.jpg");
    const std::string original = readAll(dir / "made photo.ppm");
    // libjpeg decodes it (a warning allowed) to the pixels of the photo.
    const auto jpegReads = [dir](const fs::path& file) {
        const fs::path decoded = dir / "decoded.ppm";
        const int status = run("djpeg -outfile " + quoted(decoded) + " " + quoted(file));
        run("djpeg -outfile " + quoted(dir / "photo decoded.ppm") + " " + quoted(dir / "made photo.jpg"));
        const std::string pixels = readAll(decoded);
        fs::remove(decoded);
        return (status == 0 || status == 2) && !pixels.empty() && pixels == readAll(dir / "photo decoded.ppm");
    };
    const auto plays = [](int frames) { return [frames](const fs::path& file) { return framesDecoded(file) >= frames; }; };
    const std::string avi = video("clip.avi", "-c:v mpeg4");
    const std::string stream = video("clip.ts", "-f mpegts -c:v mpeg2video");
    const std::string movieLast = video("clip.mp4", "-pix_fmt yuv420p");
    const std::string movieFirst = video("clip first.mp4", "-pix_fmt yuv420p -movflags +faststart");
    const std::string program = video("clip.vob", "-f vob -c:v mpeg2video");
    const std::string h264 = video("clip.h264", "-f h264 -pix_fmt yuv420p");
    if (photo.empty() || original.empty() || avi.empty() || stream.empty() || movieLast.empty() || movieFirst.empty() ||
        program.empty() || h264.empty()) {
        return {};
    }
    return {
        {"unwritten size.avi", withRiffSize(avi, 0xFFFFFFFFu), plays(50), "video/x-msvideo"},
        {"zero size.avi", withRiffSize(avi, 0), plays(50), "video/x-msvideo"},
        {"cut at half.avi", cutTo(avi, 50), plays(10), "video/x-msvideo"},
        {"cut at 90%.avi", cutTo(avi, 90), plays(30), "video/x-msvideo"},
        {"cut at 99%.avi", cutTo(avi, 99), plays(40), "video/x-msvideo"},
        {"cut at its start.ts", stream.substr(100), plays(40), "video/mp2t"},
        {"error corrected.ts", in204BytePackets(stream), plays(40), "video/mp2t"},
        {"movie last cut by a byte.mp4", movieLast.substr(0, movieLast.size() - 1), plays(50), "video/mp4"},
        {"movie first cut at half.mp4", cutTo(movieFirst, 50), plays(10), "video/mp4"},
        {"cut at its start.vob", program.substr(1000), plays(40), "video/mpeg"},
        {"cut at its start.mpg", program.substr(3000), plays(30), "video/mpeg"},
        {"stream.h264", h264, plays(50), "video/h264"},
        {"many stray bytes.jpg", afterFirstSegment(photo, std::string(5000, 'x')), jpegReads, ""},
        {"empty comment.jpg", afterFirstSegment(photo, std::string("\xFF\xFE\0\0", 4)), jpegReads, ""},
        {"comment of one byte.jpg", afterFirstSegment(photo, std::string("\xFF\xFE\0\x01", 4)), jpegReads, ""},
    };
}

}  // namespace tolvane::test::flawed_media
