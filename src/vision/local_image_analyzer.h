#pragma once
// The ImageAnalyzer of this machine: Exiv2 for properties, one scaled decode
// per file (both through the picture workers when given), an ONNX classifier, edge-based rectangles and Tesseract. Several
// workers may call it at once; they share one network and one text engine,
// taking turns (each holds megabytes), and find rectangles side by side.
// The classifier is made and run once on a blank picture when the analyzer
// is made, so a model OpenCV cannot load or run, or one whose answer does
// not fit its labels, is found then. Without a classifier (that, or its
// reason given instead of a model) the labels are left out of every result,
// the reason is logged once, and the rest of the analysis goes on.

#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "vision/classifier_model.h"
#include "platform/background_threads.h"
#include "vision/engine_pool.h"
#include "vision/image_analyzer.h"
#include "vision/image_decoding.h"
#include "vision/rectangle_detector.h"
#include "vision/text_recognizer.h"

namespace tolvane::vision {

class LocalImageAnalyzer final : public ImageAnalyzer {
public:
    using Classifier = std::variant<std::string, std::shared_ptr<const ClassifierModel>>;

    // `workers` read every file (its tags, its pixels) away from this
    // process; null: this process reads them (the engines' own tests).
    // `engineThreads`: AnalyzerSettings::engineThreads.
    LocalImageAnalyzer(Classifier classifier, std::filesystem::path tessdata,
                       DecodeLimits decodeLimits = {}, RectangleLimits rectangleLimits = {},
                       std::shared_ptr<PictureWorkers> workers = nullptr, std::size_t engineThreads = 0);

    std::optional<ImageProperties> readProperties(const std::filesystem::path& file) override;
    std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file,
                                                        std::optional<unsigned> orientation,
                                                        const AnalysisRequests& requests) override;

    // Text engines made and kept, however many analyses ran at once.
    std::size_t textEngineCount() const { return textRecognizers_.engineCount(); }

private:
    AnalysisOutcome<Classification> classify(const cv::Mat& image);
    AnalysisOutcome<TextObservation> readText(const cv::Mat& image);

    bool hasClassifier() const { return !classifierUnavailable_; }

    std::optional<std::string> classifierUnavailable_;
    std::once_flag classifierUnavailableLogged_;
    DecodeLimits decodeLimits_;
    std::shared_ptr<PictureWorkers> workers_;
    RectangleLimits rectangleLimits_;
    EnginePool<OnnxClassifier> classifiers_;
    EnginePool<TextRecognizer> textRecognizers_;
    // Null: the engines compute on the caller's thread.
    std::unique_ptr<BackgroundThreads> engineThreads_;
};

}  // namespace tolvane::vision
