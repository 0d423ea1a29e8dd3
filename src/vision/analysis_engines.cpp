#include "vision/analysis_engines.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/bundle_info.h"
#include "vision/engine_module.h"
#include "vision/offline_reverse_geocoder.h"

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
    const auto* module = loadEngineModule(
        settings.engineModule.empty() ? defaultEngineModulePath() : settings.engineModule, error);
    if (module == nullptr) return nullptr;
    return module->makeImageAnalyzer(settings, classifierDescriptionFile(settings), error);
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
