#include "vision/local_image_analyzer.h"

#include <fmt/format.h>

#include "vision/exif_properties.h"

#include <mutex>

#include <opencv2/core/utility.hpp>

namespace tolvane::vision {
namespace {

// Several images are analysed at once, one per worker, so OpenCV's own
// threads for one image would only compete with the other workers for the
// same cores: OpenCV runs on the calling thread.
void keepOpenCVOnTheCallingThread() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

}  // namespace

LocalImageAnalyzer::LocalImageAnalyzer(std::shared_ptr<const ClassifierModel> model, std::filesystem::path tessdata,
                                       DecodeLimits decodeLimits, RectangleLimits rectangleLimits)
    : decodeLimits_(decodeLimits),
      rectangleLimits_(rectangleLimits),
      classifiers_([model] { return OnnxClassifier::make(model); }),
      textRecognizers_([tessdata] { return TextRecognizer::make(tessdata); }) {
    keepOpenCVOnTheCallingThread();
}

std::optional<ImageProperties> LocalImageAnalyzer::readProperties(const std::filesystem::path& file) {
    return readImageProperties(file);
}

AnalysisOutcome<Classification> LocalImageAnalyzer::classify(const cv::Mat& image) {
    auto classifier = classifiers_.take();
    if (auto* error = std::get_if<std::string>(&classifier)) return *error;
    auto classified = std::get<EnginePool<OnnxClassifier>::Lease>(classifier)->classify(image);
    if (auto* error = std::get_if<std::string>(&classified)) return *error;
    return std::get<std::vector<Classification>>(std::move(classified));
}

AnalysisOutcome<TextObservation> LocalImageAnalyzer::readText(const cv::Mat& image) {
    auto recognizer = textRecognizers_.take();
    if (auto* error = std::get_if<std::string>(&recognizer)) return *error;
    auto lines = std::get<EnginePool<TextRecognizer>::Lease>(recognizer)->recognize(image);
    if (auto* error = std::get_if<std::string>(&lines)) return *error;
    return std::get<std::vector<TextObservation>>(std::move(lines));
}

std::variant<PerformError, AnalysisResults> LocalImageAnalyzer::perform(const std::filesystem::path& file,
                                                                        std::optional<unsigned> orientation,
                                                                        const AnalysisRequests& requests) {
    try {
        auto decoded = decodeForAnalysis(file, orientation, decodeLimits_);
        if (auto* failure = std::get_if<PerformError>(&decoded)) return *failure;
        const cv::Mat& image = std::get<cv::Mat>(decoded);
        AnalysisResults results;
        if (requests.classification) results.classification = classify(image);
        if (requests.rectangles) results.rectangles = detectRectangles(image, rectangleLimits_);
        if (requests.text) results.text = readText(image);
        return results;
    } catch (const std::exception& error) {
        // OpenCV's exceptions and exhausted memory alike: this image fails,
        // the caller goes on.
        return PerformError{PerformFailure::performFailed, fmt::format("Image analysis failed: {}", error.what())};
    }
}

}  // namespace tolvane::vision
