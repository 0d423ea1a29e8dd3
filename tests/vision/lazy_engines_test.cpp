/*
 * Tests the lazy wrappers from makeLazyImageAnalyzer and makeLazyReverseGeocoder. A classifier
 * description or place table that cannot be read costs only the results that depend on it. With an
 * IdleRelease, the wrapped engine or table is dropped once the idle span passes with no call, and
 * it is made again on the next call. Time moves only through a ManualClock. Each idle test changes
 * the backing file after the first use, so an unchanged answer shows the first engine was kept and
 * a changed answer shows it was made again.
 */
#include "vision/lazy_engines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <variant>

#include <opencv2/imgproc.hpp>

#include "platform/clock.h"
#include "platform/executor.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

// The path lies in a folder no test creates, so the description can never be opened.
std::filesystem::path missingDescription() {
    return std::filesystem::temp_directory_path() / "tolvane-no-such-classifier" / "model.json";
}

// Without its classifier the analyzer still opens images and finds what
// needs no model: an image is not lost for want of its labels.
TEST(LazyImageAnalyzer, AClassifierThatCannotLoadCostsOnlyTheLabels) {
    AnalyzerSettings settings;
    settings.classifierDescription = missingDescription();
    auto analyzer = makeLazyImageAnalyzer(settings);
    test::TempDir dir;
    cv::Mat card(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(card, cv::Rect(100, 100, 200, 150), cv::Scalar(40, 40, 40), cv::FILLED);
    // Orientation 6 is stored in the file's EXIF so that readProperties can be checked to read it
    // back.
    test::writeImage(dir / "card.jpg", card, [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(6); });

    // A second round shows that the failed classifier load leaves later calls working as before.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto properties = analyzer->readProperties(dir / "card.jpg");
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->orientation, 6u);
        // The orientation read from the file is passed back, as a caller would.
        auto outcome = analyzer->perform(dir / "card.jpg", properties->orientation, AnalysisRequests{true, true, true});
        ASSERT_TRUE(std::holds_alternative<AnalysisResults>(outcome)) << std::get<PerformError>(outcome).description;
        const auto& results = std::get<AnalysisResults>(outcome);
        // Classification is left unset rather than holding an error string, while rectangles and
        // text still run.
        EXPECT_FALSE(results.classification);
        ASSERT_TRUE(results.rectangles);
        ASSERT_TRUE(std::holds_alternative<std::vector<RectangleObservation>>(*results.rectangles));
        // The one dark box drawn on the white card.
        EXPECT_EQ(std::get<std::vector<RectangleObservation>>(*results.rectangles).size(), 1u);
        ASSERT_TRUE(results.text);
        EXPECT_TRUE(std::holds_alternative<std::vector<TextObservation>>(*results.text));
    }
    // /dev/null holds no image, so no properties come back.
    EXPECT_FALSE(analyzer->readProperties("/dev/null").has_value());
}

TEST(LazyReverseGeocoder, AMissingPlaceTableAnswersWithAnError) {
    GeocoderSettings settings;
    settings.placeTable = std::filesystem::temp_directory_path() / "tolvane-no-such-place-table.bin";
    auto geocoder = makeLazyReverseGeocoder(settings);

    int calls = 0;
    std::string error;
    // The answer is either an error text or the placemarks found.
    geocoder->reverseGeocode(48.85, 2.35, [&](std::variant<std::string, std::vector<Placemark>> answer) {
        ++calls;
        if (auto* text = std::get_if<std::string>(&answer)) error = *text;
    });
    // Counted right after the call returns, so the error answer has already been delivered once by
    // then.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.empty());
}

// The analyzer is let go once analysis is idle and made again by the next
// one: a classifier description removed meanwhile costs the labels only
// after the release (while kept, the analyzer has its model loaded).
TEST(LazyImageAnalyzer, LetsTheEnginesGoWhenIdleAndMakesThemAgainWhenAsked) {
    test::TempDir dir;
    const auto bundle = analysisBundleDir();
    // The three classifier files are copied, so the description can be removed from the copy
    // without touching the bundle.
    for (const char* file : {"classifier.json", "colour-classifier.onnx", "colour-classifier.labels"}) {
        std::filesystem::copy_file(bundle / file, dir / file);
    }
    ManualClock clock;
    SerialExecutor releaseOn("lazy-analyzer-test");
    const auto idle = std::chrono::seconds(30);
    AnalyzerSettings settings;
    settings.classifierDescription = dir / "classifier.json";
    auto analyzer = makeLazyImageAnalyzer(settings, IdleRelease{idle, &releaseOn, &clock});
    test::writeImage(dir / "green.jpg", cv::Mat(200, 300, CV_8UC3, cv::Scalar(40, 160, 40)));
    const auto labelled = [&] {
        // Classification and rectangles are asked for, text is not.
        auto outcome = analyzer->perform(dir / "green.jpg", std::nullopt, AnalysisRequests{true, true, false});
        EXPECT_TRUE(std::holds_alternative<AnalysisResults>(outcome)) << std::get<PerformError>(outcome).description;
        if (!std::holds_alternative<AnalysisResults>(outcome)) return false;
        const auto& results = std::get<AnalysisResults>(outcome);
        EXPECT_TRUE(results.rectangles) << "the analyses that need no model run either way";
        return results.classification.has_value();
    };
    const auto advance = [&](std::chrono::nanoseconds by) {
        clock.advance(by);
        // An empty task is synced on the release executor, so any release due after the clock move
        // has run before the next call.
        releaseOn.sync([] {});
    };

    EXPECT_TRUE(labelled());
    std::filesystem::remove(dir / "classifier.json");
    // Worked trace: 29.999 s, then another 29.999 s, is 59.998 s since the first call, yet the
    // analyzer is kept. Only a full 30 s with no call releases it.
    advance(idle - std::chrono::milliseconds(1));
    EXPECT_TRUE(labelled()) << "the analyzer made first is kept while analyses come";
    advance(idle - std::chrono::milliseconds(1));
    EXPECT_TRUE(labelled()) << "each analysis starts the idle time anew";
    advance(idle);
    EXPECT_FALSE(labelled()) << "made again after the release, without the description now gone";
}

// The place table is let go once lookups are idle and read again by the
// next one: a table changed meanwhile answers only after the release.
TEST(LazyReverseGeocoder, LetsTheTableGoWhenIdleAndReadsItAgainWhenAsked) {
    test::TempDir dir;
    const auto table = dir / "places.tsv";
    const auto writeTown = [&](const char* name) {
        // The table holds a header line and one row near 0,0 whose last field is the town name.
        test::writeBytes(table, std::string("tolvane-places 1\n0\t0\t15000\tXA\tTestland\tNorth\t") + name + "\n");
    };
    writeTown("Oldtown");
    ManualClock clock;
    SerialExecutor releaseOn("lazy-geocoder-test");
    const auto idle = std::chrono::seconds(30);
    GeocoderSettings settings;
    settings.placeTable = table;
    auto geocoder = makeLazyReverseGeocoder(settings, IdleRelease{idle, &releaseOn, &clock});
    const auto townAt = [&] {
        std::promise<std::string> town;
        // The point 0, 0.01 lies close to the table's only row.
        geocoder->reverseGeocode(0, 0.01, [&](std::variant<std::string, std::vector<Placemark>> answer) {
            auto* found = std::get_if<std::vector<Placemark>>(&answer);
            // Gives "none" for an error, an empty list or a placemark without a locality.
            town.set_value(found && !found->empty() && (*found)[0].locality ? *(*found)[0].locality : "none");
        });
        // Waiting on the future covers a callback run on any thread.
        return town.get_future().get();
    };
    const auto advance = [&](std::chrono::nanoseconds by) {
        clock.advance(by);
        releaseOn.sync([] {});
    };

    EXPECT_EQ(townAt(), "Oldtown");
    writeTown("Newtown");
    advance(idle - std::chrono::milliseconds(1));
    EXPECT_EQ(townAt(), "Oldtown") << "the table read first is kept while lookups come";
    advance(idle - std::chrono::milliseconds(1));
    EXPECT_EQ(townAt(), "Oldtown") << "each lookup starts the idle time anew";
    advance(idle);
    EXPECT_EQ(townAt(), "Newtown") << "read again after the release";
}

}  // namespace
}  // namespace tolvane::vision
