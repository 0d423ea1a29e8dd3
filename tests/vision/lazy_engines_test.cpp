#include "vision/lazy_engines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace tolvane::vision {
namespace {

std::filesystem::path missingDescription() {
    return std::filesystem::temp_directory_path() / "tolvane-no-such-classifier" / "model.json";
}

TEST(LazyImageAnalyzer, AClassifierThatCannotLoadEndsEachAnalysisWithItsReason) {
    AnalyzerSettings settings;
    settings.classifierDescription = missingDescription();
    auto analyzer = makeLazyImageAnalyzer(settings);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto outcome = analyzer->perform("/dev/null", std::nullopt, AnalysisRequests{true, true, true});
        ASSERT_TRUE(std::holds_alternative<PerformError>(outcome));
        const auto& error = std::get<PerformError>(outcome);
        EXPECT_EQ(error.failure, PerformFailure::performFailed);
        EXPECT_FALSE(error.description.empty());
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
