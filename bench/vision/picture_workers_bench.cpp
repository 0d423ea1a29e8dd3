// Cost per picture of decoding through the picture workers' pool (request,
// decode in the worker, pixels copied out of the shared memory) against the
// same decode in this process, on the same files in the same run: photos
// at the upload pane's tile size (the decoder scales JPEG while decoding,
// so the hand-off's share is largest there) and at the analysis's size.
//
// Usage: tolvane_picture_workers_bench <folder for the photos> [photos] [rounds]
// Prints one line per size: seconds per picture in-process, through the
// pool, and their ratio (best of the rounds each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/imaging/jpeg_codec.h"
#include "core/imaging/raster_image.h"
#include "vision/preview/image_preview.h"
#include "vision/worker/picture_worker_pool.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// A 12-megapixel photo of gradients and stripes (so JPEG has work to do).
std::string photoBytes(int seed) {
    RasterImage image;
    image.width = 4000;
    image.height = 3000;
    image.pixels.resize(std::size_t(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            auto* pixel = &image.pixels[(std::size_t(y) * image.width + x) * 3];
            pixel[0] = static_cast<std::uint8_t>((x + seed * 7) & 255);
            pixel[1] = static_cast<std::uint8_t>((y / 3 + seed) & 255);
            pixel[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) & 1) ? 220 : 30);
        }
    }
    return *jpeg_codec::encode(image, 90);
}

template <typename Decode>
double secondsPerPicture(const std::vector<std::filesystem::path>& photos, int rounds, Decode decode) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (const auto& photo : photos) {
            if (!decode(photo)) {
                std::fprintf(stderr, "%s did not decode\n", photo.c_str());
                std::exit(1);
            }
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / double(photos.size()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [photos] [rounds]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int count = argc > 2 ? std::stoi(argv[2]) : 12;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    std::vector<std::filesystem::path> photos;
    for (int index = 0; index < count; ++index) {
        photos.push_back(folder / ("photo-" + std::to_string(index) + ".jpg"));
        std::ofstream(photos.back(), std::ios::binary) << photoBytes(index);
    }
    vision::worker::PictureWorkerPool::Options options;
    options.workers = 1;  // one caller: the same single thread on both sides
    vision::worker::PictureWorkerPool pool(options);

    struct Size {
        const char* name;
        vision::PreviewRequest request;
    };
    Size sizes[2];
    sizes[0].name = "tile 128";
    sizes[0].request.shorterSideAtLeast = 128;
    sizes[1].name = "analysis 1600";
    sizes[1].request.longerSideAtLeast = 1600;
    sizes[1].request.preferSpeed = true;
    std::vector<std::uint8_t> pixels;
    const auto into = [&pixels](int width, int height, int channels) {
        pixels.resize(std::size_t(width) * height * channels);
        return vision::PixelTarget{pixels.data(), std::size_t(width) * channels};
    };
    for (const auto& size : sizes) {
        // Warm both: the worker started, the page cache filled.
        (void)pool.decodeInto(photos.front(), size.request, into);
        const double here = secondsPerPicture(photos, rounds, [&](const auto& photo) {
            return std::holds_alternative<vision::PreviewInfo>(vision::decodePreviewInto(photo, size.request, into));
        });
        const double there = secondsPerPicture(photos, rounds, [&](const auto& photo) {
            return std::holds_alternative<vision::PreviewInfo>(pool.decodeInto(photo, size.request, into));
        });
        std::printf("%-14s in-process %.2f ms  workers %.2f ms  ratio workers/in-process %.3f\n", size.name,
                    here * 1000, there * 1000, there / here);
    }
    return 0;
}
