#include "vision/local_engine_factory.h"

#include <fmt/format.h>

#include "vision/classifier_model.h"
#include "vision/local_image_analyzer.h"
#include "vision/text_recognizer.h"

namespace tolvane::vision {

std::shared_ptr<ImageAnalyzer> makeLocalImageAnalyzer(const AnalyzerSettings& settings,
                                                      const std::filesystem::path& classifierDescription,
                                                      std::string* error) {
    const auto fail = [&](std::string reason) -> std::shared_ptr<ImageAnalyzer> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    auto description = loadClassifierDescription(classifierDescription);
    if (auto* reason = std::get_if<std::string>(&description)) return fail(*reason);
    auto model = loadClassifierModel(std::get<ClassifierDescription>(description));
    if (auto* reason = std::get_if<std::string>(&model)) return fail(*reason);
    const auto& loaded = std::get<std::shared_ptr<const ClassifierModel>>(model);
    // The network is made once here, so a model OpenCV cannot run is
    // reported when the analyzer is made rather than with every image.
    auto probe = OnnxClassifier::make(loaded);
    if (auto* reason = std::get_if<std::string>(&probe)) return fail(*reason);
    if (settings.analysisLongerSide < 64 || settings.analysisLongerSide > 8192) {
        return fail(fmt::format("The analysis size {} is out of range (64 to 8192)", settings.analysisLongerSide));
    }
    DecodeLimits limits;
    limits.wantedLongerSide = settings.analysisLongerSide;
    return std::make_shared<LocalImageAnalyzer>(loaded, tessdataFolder(settings.tessdataDir), limits);
}

}  // namespace tolvane::vision
