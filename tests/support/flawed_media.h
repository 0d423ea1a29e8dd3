#pragma once
// Real recordings and photos with the flaws their decoders read past, made
// in the test by ffmpeg and cjpeg: an AVI whose RIFF size was never written
// (0xFFFFFFFF or 0) or that was cut at 50, 90 and 99%, a transport stream
// cut at its start (mid-packet) or written in 204-byte packets, an MP4 with
// its movie box last cut by one byte or its movie box first cut at half, a
// program stream cut at its start (mid-pack), an MPEG-1 one cut at its
// start where its packs lie far apart, a camcorder's DV in an AVI of one
// interleaved stream (made by Python around ffmpeg's DV frames), a TIFF of
// two pages cut after its first, a PNG of one image chunk cut in it (made
// by Python from ffmpeg's), a raw H.264 stream, a JPEG with thousands of stray bytes
// between segments or an empty comment segment. Each comes with whether its
// decoder reads it (ffprobe's frames, djpeg's pixels), the oracle that it
// is real, and the MIME type its thumbnailer is asked by (empty for a
// picture). Shared by the content check's tests, the tile's and the upload's.

#include <sys/wait.h>

#include <cstdio>
#include <cstdint>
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

// Runs the Python `script` with `arguments` (each quoted); its exit status.
inline int runPython(const fs::path& dir, const std::string& script, const std::vector<fs::path>& arguments) {
    const fs::path file = dir / "script.py";
    writeAll(file, script);
    std::string command = "python3 " + quoted(file);
    for (const fs::path& argument : arguments) command += " " + quoted(argument);
    return run(command);
}

// A DV camcorder's type-1 AVI around raw DV frames: one stream of
// interleaved picture and sound ('iavs', handler 'dvsd', a DV settings
// block as its format), a chunk '00dc' per frame, an index.
inline constexpr const char* kDvType1Avi = R"(import struct, sys
dv = open(sys.argv[1], 'rb').read()
frame = 144000 if dv[3] & 0x80 else 120000
frames = [dv[i:i + frame] for i in range(0, len(dv) - frame + 1, frame)]
def chunk(fourcc, data):
    return fourcc + struct.pack('<I', len(data)) + data + (b'\0' if len(data) & 1 else b'')
def lst(kind, data):
    return chunk(b'LIST', kind + data)
pal = frame == 144000
rate, scale = (25, 1) if pal else (30000, 1001)
width, height = 720, (576 if pal else 480)
avih = struct.pack('<14I', 1000000 * scale // rate, frame * rate // scale, 0, 0x910, len(frames), 0, 1, frame,
                   width, height, 0, 0, 0, 0)
strh = b'iavs' + b'dvsd' + struct.pack('<IHHIIIIIIIi4h', 0, 0, 0, 0, scale, rate, 0, len(frames), frame, 0xFFFFFFFF,
                                       0, 0, 0, width, height)
hdrl = lst(b'hdrl', chunk(b'avih', avih) + lst(b'strl', chunk(b'strh', strh) + chunk(b'strf', bytes(32))))
index, at = b'', 4
for f in frames:
    index += struct.pack('<4sIII', b'00dc', 0x10, at, len(f))
    at += 8 + len(f)
body = b'AVI ' + hdrl + lst(b'movi', b''.join(chunk(b'00dc', f) for f in frames)) + chunk(b'idx1', index)
open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)";

// A PNG's image data written again as one chunk, as single-chunk encoders
// and optimisers write it.
inline constexpr const char* kPngOfOneChunk = R"(import struct, sys, zlib
png = open(sys.argv[1], 'rb').read()
at, head, data = 8, b'', b''
while at < len(png):
    length, kind = struct.unpack('>I4s', png[at:at + 8])
    if kind == b'IDAT': data += png[at + 8:at + 8 + length]
    elif kind != b'IEND': head += png[at:at + 12 + length]
    at += 12 + length
chunk = lambda kind, body: struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
open(sys.argv[2], 'wb').write(png[:8] + head + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)";

// Exits 0 when the PNG's image data, cut or not, holds its first rows
// whole: what a decoder draws.
inline constexpr const char* kPngRowsHeld = R"(import struct, sys, zlib
png = open(sys.argv[1], 'rb').read()
width, height, depth, colour = struct.unpack('>IIBB', png[16:26])
channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
at, data = 33, b''
while at + 8 <= len(png):
    length, kind = struct.unpack('>I4s', png[at:at + 8])
    if kind == b'IDAT': data += png[at + 8:at + 8 + length]
    at += 12 + length
rows = zlib.decompressobj().decompress(data)
sys.exit(0 if len(rows) >= 2 * (1 + width * channels * depth // 8) else 1)
)";

// The file cut where its first directory says the next begins.
inline std::string cutAtSecondPage(const std::string& tiff) {
    const auto le = [&](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(tiff[at + i]);
        return value;
    };
    if (tiff.size() < 8 || tiff.substr(0, 2) != "II") return {};
    const std::uint32_t first = le(4, 4);
    if (first + 2 > tiff.size()) return {};
    const std::uint32_t next = le(first + 2 + 12 * le(first, 2), 4);
    return next == 0 || next > tiff.size() ? std::string() : tiff.substr(0, next);
}

// Makes the files in `dir`; empty when ffmpeg, cjpeg, tiffcp or python3 is missing.
inline std::vector<Flawed> makeFlawedMedia(const fs::path& dir) {
    if (!installed("ffmpeg") || !installed("ffprobe") || !installed("cjpeg") || !installed("djpeg") || !installed("tiffcp") ||
        !installed("python3")) {
        return {};
    }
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
    // ffmpeg's MPEG-1 muxer puts its second pack after the first intra
    // picture, here over 200 KB on.
    run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 25 -y " + quoted(dir / "made clip.mpeg"));
    const std::string mpeg1 = readAll(dir / "made clip.mpeg");
    run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=720x576:rate=25:duration=0.4 -f lavfi -i sine=sample_rate=48000:duration=0.4 "
        "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv -y " + quoted(dir / "made clip.dv"));
    runPython(dir, kDvType1Avi, {dir / "made clip.dv", dir / "made type 1.avi"});
    const std::string dvType1 = readAll(dir / "made type 1.avi");
    for (const char* page : {"testsrc", "testsrc2"}) {
        run("ffmpeg -v error -nostdin -f lavfi -i " + std::string(page) + "=size=64x48 -frames:v 1 -pix_fmt rgb24 -y " +
            quoted(dir / ("made " + std::string(page) + ".tiff")));
    }
    run("tiffcp " + quoted(dir / "made testsrc.tiff") + " " + quoted(dir / "made testsrc2.tiff") + " " + quoted(dir / "made pages.tiff"));
    const std::string firstPage = cutAtSecondPage(readAll(dir / "made pages.tiff"));
    run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x120 -frames:v 1 -y " + quoted(dir / "made photo.png"));
    runPython(dir, kPngOfOneChunk, {dir / "made photo.png", dir / "made one chunk.png"});
    const std::string oneChunk = readAll(dir / "made one chunk.png");
    const auto pngRowsHeld = [dir](const fs::path& file) { return runPython(dir, kPngRowsHeld, {file}) == 0; };
    if (photo.empty() || original.empty() || avi.empty() || stream.empty() || movieLast.empty() || movieFirst.empty() ||
        program.empty() || h264.empty() || mpeg1.empty() || dvType1.empty() || firstPage.empty() || oneChunk.empty()) {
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
        {"cut by 100 bytes.mpeg", mpeg1.substr(100), plays(10), "video/mpeg"},
        {"cut by 20000 bytes.mpeg", mpeg1.substr(20000), plays(10), "video/mpeg"},
        {"camcorder type 1.avi", dvType1, plays(10), "video/x-msvideo"},
        {"cut after its first page.tiff", firstPage, plays(1), ""},
        {"one image chunk cut.png", cutTo(oneChunk, 60), pngRowsHeld, ""},
        {"many stray bytes.jpg", afterFirstSegment(photo, std::string(5000, 'x')), jpegReads, ""},
        {"empty comment.jpg", afterFirstSegment(photo, std::string("\xFF\xFE\0\0", 4)), jpegReads, ""},
        {"comment of one byte.jpg", afterFirstSegment(photo, std::string("\xFF\xFE\0\x01", 4)), jpegReads, ""},
    };
}

}  // namespace tolvane::test::flawed_media
