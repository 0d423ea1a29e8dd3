// Times the image analysis of photos, kind by kind and as a whole.
//
//   make <folder> <count>        writes <count> 12-megapixel JPEG photos with
//                                shapes, a line of text and a GPS position
//   kinds <folder> <count> <model.json>
//                                one photo at a time on this thread: seconds
//                                per photo for decode, labels, rectangles,
//                                text and place
//   all <folder> <model.json> <workers>
//                                every photo through one analyzer and the
//                                geocoder, <workers> at a time: wall seconds
//                                and peak memory
//   decode <folder> <count>      the analysis's decode alone, one photo at a
//                                time on this thread: seconds per photo
//                                (bench/image_analysis.sh sets it beside
//                                `djpeg -scale 1/2` on the same photos)
//   reference <folder> <workers> a plain full-size decode of every photo,
//                                <workers> at a time: wall seconds and peak
//                                memory, the least any analysis must spend
//
// Results are printed as "key value" lines.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/allocator_tuning.h"
#include "vision/analysis_engines.h"
#include "vision/classifier_model.h"
#include "vision/exif_properties.h"
#include "vision/image_decoding.h"
#include "vision/place_table.h"
#include "vision/rectangle_detector.h"
#include "vision/text_recognizer.h"

namespace fs = std::filesystem;
using namespace tolvane::vision;

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<fs::path> photosIn(const fs::path& folder) {
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

std::string rationals(double degrees) {
    const int whole = static_cast<int>(degrees);
    const double minutes = (degrees - whole) * 60;
    return fmt::format("{}/1 {}/1 {}/100", whole, static_cast<int>(minutes),
                       static_cast<int>((minutes - static_cast<int>(minutes)) * 6000));
}

int makePhotos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    cv::RNG random(7);
    for (int index = 0; index < count; ++index) {
        cv::Mat photo(3000, 4000, CV_8UC3);
        // A sky-to-ground gradient, some noise, a few shapes and a sign.
        for (int y = 0; y < photo.rows; ++y) {
            const auto shade = static_cast<unsigned char>(60 + 150 * y / photo.rows);
            photo.row(y).setTo(cv::Scalar(255 - shade, 180, shade));
        }
        cv::Mat noise(photo.size(), CV_8UC3);
        random.fill(noise, cv::RNG::NORMAL, 0, 12);
        photo += noise;
        for (int shape = 0; shape < 6; ++shape) {
            const cv::Point centre(random.uniform(300, 3700), random.uniform(300, 2700));
            cv::circle(photo, centre, random.uniform(50, 300),
                       cv::Scalar(random.uniform(0, 255), random.uniform(0, 255), random.uniform(0, 255)), cv::FILLED);
        }
        cv::rectangle(photo, cv::Rect(500 + index % 7 * 100, 600, 1400, 900), cv::Scalar(240, 240, 240), cv::FILLED);
        cv::putText(photo, fmt::format("PLATFORM {}", index + 1), cv::Point(600, 1100), cv::FONT_HERSHEY_SIMPLEX, 5,
                    cv::Scalar(20, 20, 20), 12, cv::LINE_AA);
        const auto file = folder / fmt::format("photo-{:03}.jpg", index);
        cv::imwrite(file.string(), photo, {cv::IMWRITE_JPEG_QUALITY, 90});
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = uint16_t(index % 2 == 0 ? 1 : 6);
        exif["Exif.GPSInfo.GPSLatitude"] = rationals(40.0 + index % 20 * 0.5);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLongitude"] = rationals(3.0 + index % 10);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = index % 3 == 0 ? "W" : "E";
        image->setExifData(exif);
        image->writeMetadata();
    }
    return 0;
}

template <typename T>
T valueOf(std::variant<std::string, T> outcome, const char* what) {
    if (auto* error = std::get_if<std::string>(&outcome)) {
        std::fprintf(stderr, "%s: %s\n", what, error->c_str());
        std::exit(1);
    }
    return std::move(std::get<T>(outcome));
}

int timeKinds(const fs::path& folder, int count, const fs::path& modelDescription) {
    auto model = valueOf(loadClassifierModel(valueOf(loadClassifierDescription(modelDescription), "description")), "model");
    auto classifier = valueOf(OnnxClassifier::make(model), "classifier");
    auto reader = valueOf(TextRecognizer::make(tessdataFolder({})), "text");
    auto places = valueOf(PlaceTable::load(analysisBundleDir() / "places.tsv"), "places");
    auto photos = photosIn(folder);
    photos.resize(std::min<std::size_t>(photos.size(), static_cast<std::size_t>(count)));
    double decode = 0, labels = 0, rectangles = 0, text = 0, place = 0;
    std::size_t found = 0;
    for (const auto& photo : photos) {
        auto start = Clock::now();
        const auto properties = readImageProperties(photo);
        auto decoded = decodeForAnalysis(photo, properties ? properties->orientation : std::nullopt);
        decode += secondsSince(start);
        if (!std::holds_alternative<cv::Mat>(decoded)) return 1;
        const auto& image = std::get<cv::Mat>(decoded);
        start = Clock::now();
        found += valueOf(classifier->classify(image), "labels").size();
        labels += secondsSince(start);
        start = Clock::now();
        found += detectRectangles(image).size();
        rectangles += secondsSince(start);
        start = Clock::now();
        found += valueOf(reader->recognize(image), "text").size();
        text += secondsSince(start);
        start = Clock::now();
        if (properties && properties->gpsLatitude && properties->gpsLongitude) {
            const double latitude = properties->gpsLatitudeRef == "S" ? -*properties->gpsLatitude : *properties->gpsLatitude;
            const double longitude = properties->gpsLongitudeRef == "W" ? -*properties->gpsLongitude : *properties->gpsLongitude;
            found += places.placeNear(latitude, longitude, 50, 4).has_value();
        }
        place += secondsSince(start);
    }
    const double n = static_cast<double>(photos.size());
    std::printf("photos %zu\nobservations %zu\n", photos.size(), found);
    std::printf("decode_s_per_photo %.4f\nlabels_s_per_photo %.4f\nrectangles_s_per_photo %.4f\n", decode / n, labels / n,
                rectangles / n);
    std::printf("text_s_per_photo %.4f\nplace_s_per_photo %.6f\n", text / n, place / n);
    std::printf("all_kinds_s_per_photo %.4f\n", (decode + labels + rectangles + text + place) / n);
    return 0;
}

template <typename Work>
double runWide(const std::vector<fs::path>& photos, int workers, Work work) {
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&] {
            for (std::size_t index = next++; index < photos.size(); index = next++) work(photos[index]);
        });
    }
    for (auto& thread : threads) thread.join();
    return secondsSince(start);
}

int analyseAll(const fs::path& folder, const fs::path& modelDescription, int workers) {
    std::string error;
    AnalyzerSettings settings;
    settings.classifierDescription = modelDescription;
    auto analyzer = makeDefaultImageAnalyzer(settings, &error);
    auto geocoder = makeOfflineReverseGeocoder({}, &error);
    if (!analyzer || !geocoder) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto photos = photosIn(folder);
    std::atomic<int> failures{0}, placesFound{0};
    const double wall = runWide(photos, workers, [&](const fs::path& photo) {
        const auto properties = analyzer->readProperties(photo);
        auto outcome = analyzer->perform(photo, properties ? properties->orientation : std::nullopt, {true, true, true});
        if (!std::holds_alternative<AnalysisResults>(outcome)) ++failures;
        if (properties && properties->gpsLatitude && properties->gpsLongitude) {
            std::promise<void> replied;
            const double latitude = properties->gpsLatitudeRef == "S" ? -*properties->gpsLatitude : *properties->gpsLatitude;
            const double longitude = properties->gpsLongitudeRef == "W" ? -*properties->gpsLongitude : *properties->gpsLongitude;
            geocoder->reverseGeocode(latitude, longitude, [&](auto placemarks) {
                if (auto* found = std::get_if<std::vector<Placemark>>(&placemarks); found && !found->empty()) ++placesFound;
                replied.set_value();
            });
            replied.get_future().wait();
        }
    });
    std::printf("photos %zu\nworkers %d\nfailures %d\nplaces %d\n", photos.size(), workers, failures.load(), placesFound.load());
    std::printf("wall_s %.3f\nwall_s_per_photo %.4f\npeak_rss_kib %ld\n", wall, wall / static_cast<double>(photos.size()),
                peakRssKiB());
    return failures == 0 ? 0 : 1;
}

int decodeReference(const fs::path& folder, int workers) {
    const auto photos = photosIn(folder);
    std::atomic<long> pixels{0};
    const double wall = runWide(photos, workers, [&](const fs::path& photo) {
        const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
        pixels += static_cast<long>(image.total());
    });
    std::printf("photos %zu\nworkers %d\nmegapixels %.1f\n", photos.size(), workers, pixels.load() / 1e6);
    std::printf("wall_s %.3f\nwall_s_per_photo %.4f\npeak_rss_kib %ld\n", wall, wall / static_cast<double>(photos.size()),
                peakRssKiB());
    return 0;
}

}  // namespace

int timeDecode(const fs::path& folder, int count) {
    const auto photos = photosIn(folder);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), photos.size());
    if (n == 0) return 1;
    // Each photo once before timing: the page cache and the allocator warm.
    double seconds = 0;
    for (int round = 0; round < 2; ++round) {
        seconds = 0;
        for (std::size_t index = 0; index < n; ++index) {
            const auto properties = readImageProperties(photos[index]);
            const auto start = Clock::now();
            auto decoded = decodeForAnalysis(photos[index], properties ? properties->orientation : std::nullopt);
            seconds += secondsSince(start);
            if (!std::holds_alternative<cv::Mat>(decoded)) return 1;
        }
    }
    std::printf("decode_s_per_photo %.4f\n", seconds / static_cast<double>(n));
    return 0;
}

int main(int argc, char** argv) {
    tolvane::keepFreedMemoryForReuse();  // as the application does
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "make") return makePhotos(args[1], std::stoi(args[2]));
    if (args.size() == 4 && args[0] == "kinds") return timeKinds(args[1], std::stoi(args[2]), args[3]);
    if (args.size() == 4 && args[0] == "all") return analyseAll(args[1], args[2], std::stoi(args[3]));
    if (args.size() == 3 && args[0] == "decode") return timeDecode(args[1], std::stoi(args[2]));
    if (args.size() == 3 && args[0] == "reference") return decodeReference(args[1], std::stoi(args[2]));
    std::fprintf(stderr, "usage: see the comment at the top of image_analysis_bench.cpp\n");
    return 2;
}
