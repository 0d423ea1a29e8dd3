#include "vision/lazy_engines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <opencv2/imgproc.hpp>

#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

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
    test::writeImage(dir / "card.jpg", card, [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(6); });

    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto properties = analyzer->readProperties(dir / "card.jpg");
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->orientation, 6u);
        auto outcome = analyzer->perform(dir / "card.jpg", properties->orientation, AnalysisRequests{true, true, true});
        ASSERT_TRUE(std::holds_alternative<AnalysisResults>(outcome)) << std::get<PerformError>(outcome).description;
        const auto& results = std::get<AnalysisResults>(outcome);
        EXPECT_FALSE(results.classification);
        ASSERT_TRUE(results.rectangles);
        ASSERT_TRUE(std::holds_alternative<std::vector<RectangleObservation>>(*results.rectangles));
        EXPECT_EQ(std::get<std::vector<RectangleObservation>>(*results.rectangles).size(), 1u);
        ASSERT_TRUE(results.text);
        EXPECT_TRUE(std::holds_alternative<std::vector<TextObservation>>(*results.text));
    }
    EXPECT_FALSE(analyzer->readProperties("/dev/null").has_value());
}

TEST(LazyReverseGeocoder, AMissingPlaceTableAnswersWithAnError) {
    GeocoderSettings settings;
    settings.placeTable = std::filesystem::temp_directory_path() / "tolvane-no-such-place-table.bin";
    auto geocoder = makeLazyReverseGeocoder(settings);

    int calls = 0;
    std::string error;
    geocoder->reverseGeocode(48.85, 2.35, [&](std::variant<std::string, std::vector<Placemark>> answer) {
        ++calls;
        if (auto* text = std::get_if<std::string>(&answer)) error = *text;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tolvane::vision
