#include "vision/analysis_engines.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/bundle_info.h"
#include "platform/usable_processors.h"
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

namespace {

// The analyzer of the module; once it has gone, what the module keeps for
// the next photo goes too (another analyzer still working keeps what it
// uses), and the resident pages of the module's code: another analyzer
// still working maps again what it runs, at the cost of a few page faults.
struct ModuleAnalyzer {
    const EngineModuleEntry* module = nullptr;
    std::shared_ptr<ImageAnalyzer> analyzer;
    ~ModuleAnalyzer() {
        analyzer.reset();
        module->releaseIdleMemory();
        releaseEngineModuleCodePages();
    }
};

}  // namespace

std::shared_ptr<ImageAnalyzer> makeDefaultImageAnalyzer(const AnalyzerSettings& settings, std::string* error) {
    const auto* module = loadEngineModule(
        settings.engineModule.empty() ? defaultEngineModulePath() : settings.engineModule, error);
    if (module == nullptr) return nullptr;
    auto analyzer = module->makeImageAnalyzer(settings, classifierDescriptionFile(settings), error);
    if (!analyzer) return nullptr;
    auto held = std::make_shared<ModuleAnalyzer>();
    held->module = module;
    held->analyzer = std::move(analyzer);
    ImageAnalyzer* const raw = held->analyzer.get();
    return std::shared_ptr<ImageAnalyzer>(std::move(held), raw);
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

std::size_t analysisEngineThreads(std::size_t queueWidth) {
    return std::clamp<std::size_t>(usableProcessorCount(), 1, std::max<std::size_t>(queueWidth, 1));
}

}  // namespace tolvane::vision
