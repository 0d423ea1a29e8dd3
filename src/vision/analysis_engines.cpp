#include "vision/analysis_engines.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/bundle_info.h"
#include "vision/classifier_model.h"
#include "vision/local_image_analyzer.h"
#include "vision/offline_reverse_geocoder.h"
#include "vision/text_recognizer.h"

namespace tolvane::vision {

std::filesystem::path analysisBundleDir() {
    return std::filesystem::path(resourcesDir()) / TOLVANE_ANALYSIS_BUNDLE_NAME;
}

std::filesystem::path classifierDescriptionFile(const AnalyzerSettings& settings) {
    if (!settings.classifierDescription.empty()) return settings.classifierDescription;
    if (const char* named = std::getenv("TOLVANE_CLASSIFIER_MODEL"); named != nullptr && *named != '\0') return named;
    return analysisBundleDir() / "classifier.json";
}

std::shared_ptr<ImageAnalyzer> makeDefaultImageAnalyzer(const AnalyzerSettings& settings, std::string* error) {
    const auto descriptionFile = classifierDescriptionFile(settings);
    const auto fail = [&](std::string reason) -> std::shared_ptr<ImageAnalyzer> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    // A classifier that cannot be loaded leaves the labels out; the other
    // analyses need no model and go on.
    auto classifier = loadClassifierFrom(descriptionFile);
    if (settings.analysisLongerSide < 64 || settings.analysisLongerSide > 8192) {
        return fail(fmt::format("The analysis size {} is out of range (64 to 8192)", settings.analysisLongerSide));
    }
    DecodeLimits limits;
    limits.wantedLongerSide = settings.analysisLongerSide;
    return std::make_shared<LocalImageAnalyzer>(std::move(classifier), tessdataFolder(settings.tessdataDir), limits);
}

std::shared_ptr<ReverseGeocoder> makeOfflineReverseGeocoder(const GeocoderSettings& settings, std::string* error) {
    const auto table = settings.placeTable.empty() ? analysisBundleDir() / "places.tsv" : settings.placeTable;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(table, ignored)) {
        if (error) *error = fmt::format("No place table at {}", table.string());
        return nullptr;
    }
    return std::make_shared<OfflineReverseGeocoder>(table, settings.maximumDistanceKm, settings.preferLargerWithinKm);
}

}  // namespace tolvane::vision
