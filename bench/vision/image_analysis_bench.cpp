// Times the image analysis of photos, kind by kind and as a whole.
//
//   make <folder> <count> [heic] writes <count> 12-megapixel JPEG photos with
//                                shapes, a line of text and a GPS position,
//                                and the first [heic] of them also as HEIC
//   kinds <folder> <count> <model.json> [ext]
//                                one photo (.jpg, or [ext]) at a time on this
//                                thread: seconds per photo for decode,
//                                labels, rectangles, text and place
//   all <folder> <model.json> <workers>
//                                every photo (JPEG and HEIC) through one
//                                analyzer and the geocoder, <workers> at a
//                                time: wall seconds and peak memory
//   decode <folder> <count> [ext]
//                                the analysis's decode alone, one photo at a
//                                time on this thread: wall and CPU seconds
//                                per photo, without the process's start
//                                (bench/image_analysis.sh sets it beside
//                                `djpeg -scale 1/2` on the same photos)
//   heif-reference <folder> <count>
//                                libheif's own full decode of the HEIC
//                                photos, as decode measures it
//   reference <folder> <workers> a plain full-size decode of every photo,
//                                <workers> at a time: wall seconds and peak
//                                memory, the least any analysis must spend
//
// Results are printed as "key value" lines.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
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
// Wall seconds from `start` to now on the steady clock, so a change to the system time cannot
// shift a measurement.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The most memory this process has held resident since it started, not since a mode began; on
// Linux getrusage reports ru_maxrss in KiB, which the printed key name relies on.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU time of the whole process, all threads summed, so for a decode that spreads over threads it
// can exceed the wall seconds of the same call.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The photos of one kind (".jpg", ".heic"), or of every kind when empty.
std::vector<fs::path> photosIn(const fs::path& folder, const std::string& extension = ".jpg") {
    // Sorted by path so that "the first <count> photos" names the same files on every run,
    // whatever order the directory lists them in.
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto kind = entry.path().extension();
        // An empty extension takes both kinds; otherwise the match is exact and case-sensitive, so
        // ".JPG" files are skipped.
        if (extension.empty() ? (kind == ".jpg" || kind == ".heic") : kind == extension) photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

// Degrees as the three EXIF rationals degrees, minutes and hundredths of seconds, for non-negative
// input: 41.5 gives whole 41, minutes 30.0 and a fractional part of 0, so "41/1 30/1 0/100".
std::string rationals(double degrees) {
    const int whole = static_cast<int>(degrees);
    const double minutes = (degrees - whole) * 60;
    return fmt::format("{}/1 {}/1 {}/100", whole, static_cast<int>(minutes),
                       static_cast<int>((minutes - static_cast<int>(minutes)) * 6000));
}

// The photo as HEIC (libheif's HEVC encoder at quality 90), without tags:
// the analysis of a HEIC file reads its turn from the file itself.
bool writeHeic(const fs::path& file, const cv::Mat& bgr) {
    // Every libheif object is held by a unique_ptr with its release function, so each early return
    // below frees whatever was made up to that point.
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        return false;
    }
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderHolder(encoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    if (heif_image_create(bgr.cols, bgr.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code !=
        heif_error_Ok) {
        return false;
    }
    std::unique_ptr<heif_image, void (*)(const heif_image*)> imageHolder(image, heif_image_release);
    // One interleaved 8-bit plane of the photo's size; libheif chooses its stride, which can be
    // wider than cols * 3.
    heif_image_add_plane(image, heif_channel_interleaved, bgr.cols, bgr.rows, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // A Mat header over libheif's own plane with its stride: cvtColor keeps a destination of the
    // same size and type, so the RGB pixels land straight in the heif_image without a copy.
    cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, plane, static_cast<std::size_t>(stride));
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context.get(), image, encoder, nullptr, &handle).code != heif_error_Ok) return false;
    // The image stays in the context after encoding, so only the handle is released before the
    // whole context is written out.
    heif_image_handle_release(handle);
    return heif_context_write_to_file(context.get(), file.c_str()).code == heif_error_Ok;
}

int makePhotos(const fs::path& folder, int count, int heicCount) {
    fs::create_directories(folder);
    // A fixed seed, so `make` writes the same noise and shapes on every run and timings stay
    // comparable between runs.
    cv::RNG random(7);
    for (int index = 0; index < count; ++index) {
        // 3000 rows by 4000 columns, the 12 megapixels the usage line promises.
        cv::Mat photo(3000, 4000, CV_8UC3);
        // A sky-to-ground gradient, some noise, a few shapes and a sign.
        for (int y = 0; y < photo.rows; ++y) {
            // The shade runs from 60 at the top row to 209 at the bottom one (y stays below rows);
            // blue falls and red rises with it, in OpenCV's BGR order.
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
        // The pale sign moves 100 pixels right per photo and repeats every 7: photo 3 puts it at x
        // = 800.
        cv::rectangle(photo, cv::Rect(500 + index % 7 * 100, 600, 1400, 900), cv::Scalar(240, 240, 240), cv::FILLED);
        cv::putText(photo, fmt::format("PLATFORM {}", index + 1), cv::Point(600, 1100), cv::FONT_HERSHEY_SIMPLEX, 5,
                    cv::Scalar(20, 20, 20), 12, cv::LINE_AA);
        const auto file = folder / fmt::format("photo-{:03}.jpg", index);
        cv::imwrite(file.string(), photo, {cv::IMWRITE_JPEG_QUALITY, 90});
        // The HEIC copy is made from the pixels before any EXIF is written; the first failure
        // stops `make` with 1, leaving the photos already written in place.
        if (index < heicCount && !writeHeic(folder / fmt::format("photo-{:03}.heic", index), photo)) {
            std::fprintf(stderr, "cannot write HEIC photos: libheif has no HEVC encoder here\n");
            return 1;
        }
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        Exiv2::ExifData exif;
        // A fresh ExifData replaces the JPEG's tags: orientation alternates between 1 and 6, so
        // both turned and unturned photos are analysed.
        exif["Exif.Image.Orientation"] = uint16_t(index % 2 == 0 ? 1 : 6);
        // Latitude steps by half a degree and repeats every 20 photos: photo 3 gets 41.5, written
        // as "41/1 30/1 0/100".
        exif["Exif.GPSInfo.GPSLatitude"] = rationals(40.0 + index % 20 * 0.5);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLongitude"] = rationals(3.0 + index % 10);
        // One photo in three lies west, so the sign handling in the analysis and the geocoding is
        // exercised too.
        exif["Exif.GPSInfo.GPSLongitudeRef"] = index % 3 == 0 ? "W" : "E";
        image->setExifData(exif);
        image->writeMetadata();
    }
    return 0;
}

template <typename T>
T valueOf(std::variant<std::string, T> outcome, const char* what) {
    // Any error ends the whole process with status 1 after printing `what` and the message, so the
    // callers need no error path of their own.
    if (auto* error = std::get_if<std::string>(&outcome)) {
        std::fprintf(stderr, "%s: %s\n", what, error->c_str());
        std::exit(1);
    }
    return std::move(std::get<T>(outcome));
}

int timeKinds(const fs::path& folder, int count, const fs::path& modelDescription, const std::string& extension) {
    // The model, classifier, text reader and place table are all loaded before the loop, so their
    // start-up cost is kept out of the per-photo seconds.
    auto model = valueOf(loadClassifierModel(valueOf(loadClassifierDescription(modelDescription), "description")), "model");
    auto classifier = valueOf(OnnxClassifier::make(model), "classifier");
    auto reader = valueOf(TextRecognizer::make(tessdataFolder({})), "text");
    auto places = valueOf(PlaceTable::load(analysisBundleDir() / "places.tsv"), "places");
    auto photos = photosIn(folder, extension);
    // At most `count` photos; with fewer on disk, all of them are used.
    photos.resize(std::min<std::size_t>(photos.size(), static_cast<std::size_t>(count)));
    double decode = 0, labels = 0, rectangles = 0, text = 0, place = 0;
    std::size_t found = 0;
    for (const auto& photo : photos) {
        auto start = Clock::now();
        // Decode time includes reading the EXIF properties, because the decode needs the
        // orientation from them.
        const auto properties = readImageProperties(photo);
        auto decoded = decodeForAnalysis(photo, properties ? properties->orientation : std::nullopt);
        decode += secondsSince(start);
        // A failed decode ends the run with 1 and prints nothing, so a partial timing is never
        // reported.
        if (!std::holds_alternative<cv::Mat>(decoded)) return 1;
        const auto& image = std::get<cv::Mat>(decoded);
        start = Clock::now();
        // Counting what each kind finds gives the printed "observations" total, a check that the
        // kinds found something at all.
        found += valueOf(classifier->classify(image), "labels").size();
        labels += secondsSince(start);
        start = Clock::now();
        found += detectRectangles(image).size();
        rectangles += secondsSince(start);
        start = Clock::now();
        found += valueOf(reader->recognize(image), "text").size();
        text += secondsSince(start);
        start = Clock::now();
        // The place clock runs for every photo, but only photos with both coordinates do a lookup;
        // a southern or western reference negates the positive EXIF value.
        if (properties && properties->gpsLatitude && properties->gpsLongitude) {
            const double latitude = properties->gpsLatitudeRef == "S" ? -*properties->gpsLatitude : *properties->gpsLatitude;
            const double longitude = properties->gpsLongitudeRef == "W" ? -*properties->gpsLongitude : *properties->gpsLongitude;
            found += places.placeNear(latitude, longitude, 50, 4).has_value();
        }
        place += secondsSince(start);
    }
    // Each kind's total is divided by the number of photos timed, giving the seconds per photo for
    // that kind.
    const double n = static_cast<double>(photos.size());
    std::printf("photos %zu\nobservations %zu\n", photos.size(), found);
    std::printf("decode_s_per_photo %.4f\nlabels_s_per_photo %.4f\nrectangles_s_per_photo %.4f\n", decode / n, labels / n,
                rectangles / n);
    std::printf("text_s_per_photo %.4f\nplace_s_per_photo %.6f\n", text / n, place / n);
    // The sum of the separate kinds, run one after another on this thread, without the overlap the
    // analyzer itself may use.
    std::printf("all_kinds_s_per_photo %.4f\n", (decode + labels + rectangles + text + place) / n);
    return 0;
}

template <typename Work>
double runWide(const std::vector<fs::path>& photos, int workers, Work work) {
    // Each thread claims the next unclaimed index from the shared counter, so every photo is taken
    // exactly once and faster threads simply take more of them.
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&] {
            for (std::size_t index = next++; index < photos.size(); index = next++) work(photos[index]);
        });
    }
    for (auto& thread : threads) thread.join();
    // Wall time includes starting and joining the threads; with zero workers nothing runs and the
    // time is near zero.
    return secondsSince(start);
}

int analyseAll(const fs::path& folder, const fs::path& modelDescription, int workers) {
    // The two makers share one error string, and either failure prints it and stops before any
    // photo is analysed.
    std::string error;
    AnalyzerSettings settings;
    settings.classifierDescription = modelDescription;
    auto analyzer = makeDefaultImageAnalyzer(settings, &error);
    auto geocoder = makeOfflineReverseGeocoder({}, &error);
    if (!analyzer || !geocoder) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The empty extension takes both JPEG and HEIC photos, unlike the other modes.
    const auto photos = photosIn(folder, "");
    std::atomic<int> failures{0}, placesFound{0};
    const double wall = runWide(photos, workers, [&](const fs::path& photo) {
        const auto properties = analyzer->readProperties(photo);
        // The three flags passed here ask for every analysis kind, as the memory bench does.
        auto outcome = analyzer->perform(photo, properties ? properties->orientation : std::nullopt, {true, true, true});
        if (!std::holds_alternative<AnalysisResults>(outcome)) ++failures;
        if (properties && properties->gpsLatitude && properties->gpsLongitude) {
            std::promise<void> replied;
            const double latitude = properties->gpsLatitudeRef == "S" ? -*properties->gpsLatitude : *properties->gpsLatitude;
            const double longitude = properties->gpsLongitudeRef == "W" ? -*properties->gpsLongitude : *properties->gpsLongitude;
            // The callback counts a place only when the reply holds a non-empty placemark list; an
            // error reply still fulfils the promise, so the wait cannot hang.
            geocoder->reverseGeocode(latitude, longitude, [&](auto placemarks) {
                if (auto* found = std::get_if<std::vector<Placemark>>(&placemarks); found && !found->empty()) ++placesFound;
                replied.set_value();
            });
            // Waiting keeps the promise alive until the callback has run, and it holds each worker
            // to one photo at a time, analysis and place together.
            replied.get_future().wait();
        }
    });
    std::printf("photos %zu\nworkers %d\nfailures %d\nplaces %d\n", photos.size(), workers, failures.load(), placesFound.load());
    std::printf("wall_s %.3f\nwall_s_per_photo %.4f\npeak_rss_kib %ld\n", wall, wall / static_cast<double>(photos.size()),
                peakRssKiB());
    return failures == 0 ? 0 : 1;
}

int decodeReference(const fs::path& folder, int workers) {
    // JPEG only, through the default extension: the plain decode the analysis is compared with.
    const auto photos = photosIn(folder);
    std::atomic<long> pixels{0};
    const double wall = runWide(photos, workers, [&](const fs::path& photo) {
        const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
        // An unreadable photo gives an empty Mat of 0 pixels, so it lowers the megapixel total
        // instead of stopping the run.
        pixels += static_cast<long>(image.total());
    });
    std::printf("photos %zu\nworkers %d\nmegapixels %.1f\n", photos.size(), workers, pixels.load() / 1e6);
    // Peak memory here is this decode's alone, since this mode loads no engines first.
    std::printf("wall_s %.3f\nwall_s_per_photo %.4f\npeak_rss_kib %ld\n", wall, wall / static_cast<double>(photos.size()),
                peakRssKiB());
    return 0;
}

}  // namespace

// Times `decodeOne` over the first `count` photos, after a round that
// warms the page cache and the allocator: wall and CPU seconds per photo.
template <typename Decode>
int timePerPhoto(const std::vector<fs::path>& photos, int count, const char* key, Decode decodeOne) {
    // n is the smaller of `count` and the photos found; with none, the mode fails with 1 and
    // prints nothing.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), photos.size());
    if (n == 0) return 1;
    double wall = 0, cpu = 0;
    // Round 0 warms the page cache and the allocator and is thrown away by the resets; only round
    // 1's sums are printed.
    for (int round = 0; round < 2; ++round) {
        wall = 0;
        cpu = 0;
        for (std::size_t index = 0; index < n; ++index) {
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds();
            // A failed decode ends the timing with 1 at once, with no partial result.
            if (!decodeOne(photos[index])) return 1;
            cpu += cpuSeconds() - cpuStart;
            wall += secondsSince(start);
        }
    }
    std::printf("%s_s_per_photo %.4f\n%s_cpu_s_per_photo %.4f\n", key, wall / static_cast<double>(n), key,
                cpu / static_cast<double>(n));
    return 0;
}

int timeDecode(const fs::path& folder, int count, const std::string& extension) {
    // Times the analysis's own decode, reading the properties first as the analyzer does, so
    // orientation handling is part of the cost.
    return timePerPhoto(photosIn(folder, extension), count, "decode", [](const fs::path& photo) {
        const auto properties = readImageProperties(photo);
        return std::holds_alternative<cv::Mat>(
            decodeForAnalysis(photo, properties ? properties->orientation : std::nullopt));
    });
}

// libheif's own decode of the primary image to interleaved RGB: what any
// program showing the photo spends at least (HEVC has no scaled decode).
int heifReference(const fs::path& folder, int count) {
    return timePerPhoto(photosIn(folder, ".heic"), count, "heif_reference", [](const fs::path& photo) {
        std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
        // Each step returns false on failure; the unique_ptr frees the context either way.
        if (heif_context_read_from_file(context.get(), photo.c_str(), nullptr).code != heif_error_Ok) return false;
        heif_image_handle* handle = nullptr;
        if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return false;
        heif_image* image = nullptr;
        const bool decoded =
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok;
        // The decoded image is released only when libheif handed one back, and the handle is
        // released after it.
        if (image != nullptr) heif_image_release(image);
        heif_image_handle_release(handle);
        return decoded;
    });
}

int main(int argc, char** argv) {
    // Set before any other mode work, so every mode's memory and times come from the allocator as
    // the application sets it up.
    tolvane::keepFreedMemoryForReuse();  // as the application does
    // Each mode is picked by its name together with an exact count of arguments; any other
    // combination prints the usage line and returns 2.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "make") {
        return makePhotos(args[1], std::stoi(args[2]), args.size() == 4 ? std::stoi(args[3]) : 0);
    }
    if ((args.size() == 4 || args.size() == 5) && args[0] == "kinds") {
        // Without [ext], `kinds` times JPEG photos; ".heic" times the HEIC copies instead.
        return timeKinds(args[1], std::stoi(args[2]), args[3], args.size() == 5 ? args[4] : ".jpg");
    }
    if (args.size() == 4 && args[0] == "all") return analyseAll(args[1], args[2], std::stoi(args[3]));
    if ((args.size() == 3 || args.size() == 4) && args[0] == "decode") {
        // `decode` likewise defaults to ".jpg".
        return timeDecode(args[1], std::stoi(args[2]), args.size() == 4 ? args[3] : ".jpg");
    }
    if (args.size() == 3 && args[0] == "heif-reference") return heifReference(args[1], std::stoi(args[2]));
    if (args.size() == 3 && args[0] == "reference") return decodeReference(args[1], std::stoi(args[2]));
    std::fprintf(stderr, "usage: see the comment at the top of image_analysis_bench.cpp\n");
    return 2;
}
