// Peak memory of decoding one picture to a thumbnail's or the analysis's
// size, in a process of its own: `write <dir>` makes the pictures (a
// 12-megapixel JPEG, the reference, a phone's 200-megapixel JPEG and
// 48-megapixel HEIC and large PNG and TIFF files), `decode
// <file> <shorter|longer> <pixels>` decodes one, as the picture workers
// do, and prints how far the
// process's peak resident memory rose over what it held before the decode.
// `worker <file> <shorter|longer> <pixels>` has one picture worker decode
// it and prints that worker's peak resident memory, read once it has been
// reaped. Run by bench/large_picture_memory.sh.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <chrono>
#include <variant>
#include <vector>

#include "vision/fixtures/picture_files.h"
#include "vision/preview/image_preview.h"
#include "vision/worker/picture_worker_pool.h"

namespace {

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int write(const std::filesystem::path& dir) {
    using tolvane::test::Rgb;
    const Rgb red{220, 30, 40};
    const Rgb blue{30, 60, 200};
    // Stripes four pixels wide: a photo's worth of coefficients, not a flat colour.
    tolvane::test::writeFileBytes(dir / "photo-12mp.jpg", tolvane::test::jpegBytes(4000, 3000, red, 90, blue, 4));
    tolvane::test::writeTwoColourPng(dir / "screenshot-5120x2880.png", 5120, 2880, red, blue);
    tolvane::test::writeTwoColourPng(dir / "panorama-8000x2000.png", 8000, 2000, red, blue);
    tolvane::test::writeTwoColourPng(dir / "scan-100mp.png", 10000, 10000, red, blue);
    tolvane::test::writeTwoColourTiff(dir / "scan-100mp-strips.tif", 10000, 10000, red, blue);
    tolvane::test::writeTwoColourTiff(dir / "scan-100mp-tiles.tif", 10000, 10000, red, blue, true);
    tolvane::test::writeTwoColourTiffInOneStrip(dir / "scan-100mp-one-strip.tif", 10000, 10000, red, blue);
    tolvane::test::writeTwoColourJpeg(dir / "phone-200mp.jpg", 16320, 12240, red, blue);
    // A phone's 48-megapixel HEIC, which libheif decodes whole: what the
    // HEIF bound (image_preview.h) is measured by. Where libheif has no
    // HEVC encoder the script leaves it out.
    if (tolvane::test::canWriteHeic()) tolvane::test::writeHeic(dir / "phone-48mp.heic", 8000, 6000, red);
    return 0;
}

int decode(const std::filesystem::path& file, const std::string& side, int pixels) {
    tolvane::vision::PreviewRequest request;
    (side == "longer" ? request.longerSideAtLeast : request.shorterSideAtLeast) = pixels;
    const long before = peakKiB();
    auto decoded = tolvane::vision::decodePreview(file, request);
    const long after = peakKiB();
    if (auto* error = std::get_if<tolvane::vision::PreviewError>(&decoded)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error->description.c_str());
        return 1;
    }
    const auto& info = std::get<tolvane::vision::PreviewImage>(decoded).info;
    std::printf("%ld %dx%d\n", after - before, info.width, info.height);
    return 0;
}

int decodeInWorker(const std::filesystem::path& file, const std::string& side, int pixels) {
    tolvane::vision::PreviewRequest request;
    (side == "longer" ? request.longerSideAtLeast : request.shorterSideAtLeast) = pixels;
    std::vector<std::uint8_t> pixelsOut;
    std::variant<tolvane::vision::PreviewError, tolvane::vision::PreviewInfo> decoded;
    {
        tolvane::vision::worker::PictureWorkerPool::Options options;
        options.workers = 1;
        options.deadline = std::chrono::minutes(2);
        tolvane::vision::worker::PictureWorkerPool pool(options);
        decoded = pool.decodeInto(file, request, [&](int width, int height, int channels) {
            const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
            pixelsOut.assign(stride * static_cast<std::size_t>(height), 0);
            return tolvane::vision::PixelTarget{pixelsOut.data(), stride};
        });
    }  // the worker ended and reaped: its peak is the children's
    if (auto* error = std::get_if<tolvane::vision::PreviewError>(&decoded)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error->description.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto& info = std::get<tolvane::vision::PreviewInfo>(decoded);
    std::printf("%ld %dx%d\n", usage.ru_maxrss, info.width, info.height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) return write(argv[2]);
    if (mode == "decode" && argc == 5) return decode(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "worker" && argc == 5) return decodeInWorker(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: %s write <dir> | decode|worker <file> <shorter|longer> <pixels>\n", argv[0]);
    return 2;
}
