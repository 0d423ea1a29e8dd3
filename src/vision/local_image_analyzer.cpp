#include "vision/local_image_analyzer.h"

#include <fmt/format.h>

#include "platform/system_log.h"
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

std::optional<std::string> reasonIn(const LocalImageAnalyzer::Classifier& classifier) {
    if (const auto* reason = std::get_if<std::string>(&classifier)) return *reason;
    return std::nullopt;
}

std::shared_ptr<const ClassifierModel> modelIn(const LocalImageAnalyzer::Classifier& classifier) {
    if (const auto* model = std::get_if<std::shared_ptr<const ClassifierModel>>(&classifier)) return *model;
    return nullptr;
}

// One network serves every analysis under way: a classification is a small
// part of an analysis (text takes most), while each network holds its
// weights and its layers' buffers (tens of MB for MobileNetV2).
constexpr std::size_t kClassifierNetworks = 1;
// One text engine too, the analyses taking turns: each engine holds its
// language data, word lists and network (about 11 MB for English), one per
// engine thread grew the analysis with the processors while it runs, after
// a drain, behind the uploads and the window, where nobody waits for it.
constexpr std::size_t kTextEngines = 1;

}  // namespace

LocalImageAnalyzer::LocalImageAnalyzer(Classifier classifier, std::filesystem::path tessdata,
                                       DecodeLimits decodeLimits, RectangleLimits rectangleLimits,
                                       std::shared_ptr<PictureWorkers> workers, std::size_t engineThreads)
    : classifierUnavailable_(reasonIn(classifier)),
      decodeLimits_(decodeLimits),
      workers_(std::move(workers)),
      rectangleLimits_(rectangleLimits),
      classifiers_([model = modelIn(classifier)]() -> std::variant<std::string, std::unique_ptr<OnnxClassifier>> {
          if (!model) return std::string("No classifier is loaded.");
          return OnnxClassifier::make(model);
      }, kClassifierNetworks),
      textRecognizers_([tessdata] { return TextRecognizer::make(tessdata); }, kTextEngines),
      engineThreads_(engineThreads > 0 ? std::make_unique<BackgroundThreads>("Image analysis engines", engineThreads)
                                       : nullptr) {
    keepOpenCVOnTheCallingThread();
    if (hasClassifier()) {
        // The network made here stays in the pool for the first image.
        if (auto probe = classify(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(128))); std::holds_alternative<std::string>(probe)) {
            classifierUnavailable_ = std::get<std::string>(probe);
        }
    }
}

std::optional<ImageProperties> LocalImageAnalyzer::readProperties(const std::filesystem::path& file) {
    return workers_ ? workers_->readProperties(file) : readImageProperties(file);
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
        auto decoded = decodeForAnalysis(file, orientation, decodeLimits_, workers_.get());
        if (auto* failure = std::get_if<PerformError>(&decoded)) return *failure;
        const cv::Mat& image = std::get<cv::Mat>(decoded);
        if (requests.classification && !hasClassifier()) {
            // Said once per run, not with every image; the labels stay out.
            std::call_once(classifierUnavailableLogged_, [this] {
                systemLogGeneral(LogLevel::error, "Images are analysed without labels: the classifier could not be loaded: " +
                                                      *classifierUnavailable_);
            });
        }
        // Only the engines' computation runs on the lowered threads: the
        // decode above (waiting on a picture worker under the clock's
        // deadline) and everything after stay on the caller's thread.
        const auto compute = [&] {
            AnalysisResults results;
            if (requests.classification && hasClassifier()) results.classification = classify(image);
            if (requests.rectangles) results.rectangles = detectRectangles(image, rectangleLimits_);
            if (requests.text) results.text = readText(image);
            return results;
        };
        return engineThreads_ ? engineThreads_->run(compute) : compute();
    } catch (const std::exception& error) {
        // OpenCV's exceptions and exhausted memory alike: this image fails,
        // the caller goes on.
        return PerformError{PerformFailure::performFailed, fmt::format("Image analysis failed: {}", error.what())};
    }
}

}  // namespace tolvane::vision
