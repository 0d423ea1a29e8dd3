/*
 * Builds the analyzer over this machine's engines. It loads the classifier, checks the requested
 * analysis size, and hands both to LocalImageAnalyzer together with the tessdata folder, picture
 * workers and engine thread count. A classifier that fails to load is passed along as its reason
 * and does not stop the analyzer being made.
 */
#include "vision/local_engine_factory.h"

#include <fmt/format.h>

#include "vision/classifier_model.h"
#include "vision/local_image_analyzer.h"
#include "vision/text_recognizer.h"

namespace tolvane::vision {

std::shared_ptr<ImageAnalyzer> makeLocalImageAnalyzer(const AnalyzerSettings& settings,
                                                      const std::filesystem::path& classifierDescription,
                                                      std::string* error) {
    // Stores the reason only when the caller gave somewhere to put it; either way the result is
    // null.
    const auto fail = [&](std::string reason) -> std::shared_ptr<ImageAnalyzer> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    // A classifier that cannot be loaded leaves the labels out; the other
    // analyses need no model and go on.
    auto classifier = loadClassifierFrom(classifierDescription);
    if (settings.analysisLongerSide < 64 || settings.analysisLongerSide > 8192) {
        return fail(fmt::format("The analysis size {} is out of range (64 to 8192)", settings.analysisLongerSide));
    }
    // Only the longer side comes from the settings; the pixel caps, file size cap and 16-pixel
    // minimum side keep their DecodeLimits defaults.
    DecodeLimits limits;
    limits.wantedLongerSide = settings.analysisLongerSide;
    return std::make_shared<LocalImageAnalyzer>(std::move(classifier), tessdataFolder(settings.tessdataDir), limits,
                                                RectangleLimits{}, settings.pictureWorkers, settings.engineThreads);
}

}  // namespace tolvane::vision
