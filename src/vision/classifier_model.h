#pragma once
// An image classifier in ONNX form, run with OpenCV's dnn module, and the
// description that says how to feed it. A description is a JSON object:
//
//   "model"        the .onnx file (relative to the description's folder)
//   "labels"       a text file, one label per line, in the model's order
//   "inputWidth", "inputHeight"   the model's input size (1 to 4096)
//   "channelOrder" "RGB" (default) or "BGR"
//   "scale"        samples (0 to 255) are multiplied by it first (1/255)
//   "mean", "std"  per channel, in channelOrder: (sample * scale - mean) / std
//   "softmax"      "auto" (default: applied unless the outputs already sum
//                  to one), "always" or "never"
//   "minimumConfidence"  labels below it are left out (0 to 1, default
//                  0.1): the tail of a softmax over many labels is noise,
//                  and what is reported goes to the service as the image's
//                  labels
//
// The image is centre-cropped to the input's aspect and scaled to it.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "vision/image_analyzer.h"

namespace tolvane::vision {

enum class SoftmaxUse { automatic, always, never };

struct ClassifierDescription {
    std::filesystem::path model;
    std::filesystem::path labels;
    int inputWidth = 224;
    int inputHeight = 224;
    bool rgb = true;
    double scale = 1.0 / 255.0;
    std::array<double, 3> mean{0, 0, 0};
    std::array<double, 3> std{1, 1, 1};
    SoftmaxUse softmax = SoftmaxUse::automatic;
    double minimumConfidence = 0.1;
};

// The description in `file`, its paths made absolute; an error text when it
// cannot be read or a value is missing, of the wrong type or out of range.
std::variant<std::string, ClassifierDescription> loadClassifierDescription(const std::filesystem::path& file);

// What every engine of one model shares: the model's bytes and its labels,
// read once.
struct ClassifierModel {
    ClassifierDescription description;
    std::vector<unsigned char> modelBytes;
    std::vector<std::string> labels;
};

std::variant<std::string, std::shared_ptr<const ClassifierModel>> loadClassifierModel(
    const ClassifierDescription& description);

// The description in `descriptionFile` and the model and labels it names.
std::variant<std::string, std::shared_ptr<const ClassifierModel>> loadClassifierFrom(
    const std::filesystem::path& descriptionFile);

// One network instance; not thread-safe (OpenCV's Net is not), so each
// worker holds its own.
class OnnxClassifier {
public:
    static std::variant<std::string, std::unique_ptr<OnnxClassifier>> make(std::shared_ptr<const ClassifierModel> model);

    // The best `maximumResults` labels that reach the description's
    // minimum confidence, best first, confidences 0 to 1; an error text when
    // the network fails or answers in an unexpected shape.
    std::variant<std::string, std::vector<Classification>> classify(const cv::Mat& bgr,
                                                                    std::size_t maximumResults = 10);

private:
    OnnxClassifier(std::shared_ptr<const ClassifierModel> model, cv::dnn::Net net)
        : model_(std::move(model)), net_(std::move(net)) {}
    cv::Mat inputBlob(const cv::Mat& bgr) const;

    std::shared_ptr<const ClassifierModel> model_;
    cv::dnn::Net net_;
};

}  // namespace tolvane::vision
