/*
 * Reads a classifier's JSON description, then the model bytes and label lines it names, into one
 * shared ClassifierModel; each OnnxClassifier builds its own OpenCV network from those bytes.
 * Every read is size-capped and every description value checked for type and range, with failures
 * returned as error text rather than thrown. Classifying crops and normalises the image into a
 * blob, runs the network, checks the output against the label count, may apply softmax and keeps
 * the best labels above the confidence floor.
 */
#include "vision/classifier_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "platform/bounded_json.h"

namespace tolvane::vision {
namespace {

// Caps on a description, a model file and a labels file; readFile refuses a file over its cap from
// its size alone, before reading any byte.
constexpr std::uintmax_t kMaximumDescriptionBytes = 64 * 1024;
constexpr std::uintmax_t kMaximumModelBytes = 1024ull * 1024 * 1024;
constexpr std::uintmax_t kMaximumLabelsBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaximumLabels = 100'000;
constexpr std::size_t kMaximumLabelLength = 256;

// The whole file or an error text; the size is taken once, so a file that grows before the read is
// read only up to that size, and one that shrinks fails the read.
std::variant<std::string, std::vector<unsigned char>> readFile(const std::filesystem::path& file, std::uintmax_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return fmt::format("{} cannot be read: {}", file.string(), error.message());
    if (size > limit) return fmt::format("{} is larger than {} bytes", file.string(), limit);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return fmt::format("{} cannot be read", file.string());
    }
    return bytes;
}

std::optional<double> finiteNumber(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// With `positive`, zero and negatives are refused too, as the std values are divided by.
std::optional<std::array<double, 3>> threeNumbers(const nlohmann::json& value, bool positive) {
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    std::array<double, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = finiteNumber(value[i]);
        if (!number || (positive && *number <= 0)) return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

// A relative name is taken against the description's folder, so "model.onnx" beside
// /opt/c/desc.json becomes /opt/c/model.onnx; an empty string or a non-string gives nothing.
std::optional<std::filesystem::path> fileNamed(const nlohmann::json& value, const std::filesystem::path& folder) {
    if (!value.is_string() || value.get<std::string>().empty()) return std::nullopt;
    const std::filesystem::path named(value.get<std::string>());
    return named.is_absolute() ? named : folder / named;
}

}  // namespace

std::variant<std::string, ClassifierDescription> loadClassifierDescription(const std::filesystem::path& file) {
    auto bytes = readFile(file, kMaximumDescriptionBytes);
    if (auto* error = std::get_if<std::string>(&bytes)) return *error;
    const auto& text = std::get<std::vector<unsigned char>>(bytes);
    const auto json = parseBoundedJSONOrNothing(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), 8, 1000);
    if (!json || !json->is_object()) return fmt::format("{} is not a JSON object", file.string());
    const auto folder = file.parent_path();
    const auto bad = [&](std::string_view key) { return fmt::format("{}: \"{}\" is missing or invalid", file.string(), key); };

    ClassifierDescription description;
    const auto model = fileNamed(json->value("model", nlohmann::json()), folder);
    if (!model) return bad("model");
    description.model = *model;
    const auto labels = fileNamed(json->value("labels", nlohmann::json()), folder);
    if (!labels) return bad("labels");
    description.labels = *labels;
    // Both sizes are required, unlike the keys below, which keep the struct's defaults when
    // absent, and must be whole numbers from 1 to 4096: 224.0 passes, while 224.5 and 0 are
    // refused.
    for (const auto& [key, target] : {std::pair{"inputWidth", &description.inputWidth}, std::pair{"inputHeight", &description.inputHeight}}) {
        const auto number = finiteNumber(json->value(key, nlohmann::json()));
        if (!number || *number < 1 || *number > 4096 || std::trunc(*number) != *number) return bad(key);
        *target = static_cast<int>(*number);
    }
    if (json->contains("channelOrder")) {
        const auto& order = (*json)["channelOrder"];
        if (order == "RGB") description.rgb = true;
        else if (order == "BGR") description.rgb = false;
        else return bad("channelOrder");
    }
    if (json->contains("scale")) {
        const auto scale = finiteNumber((*json)["scale"]);
        if (!scale || *scale <= 0) return bad("scale");
        description.scale = *scale;
    }
    if (json->contains("mean")) {
        const auto mean = threeNumbers((*json)["mean"], false);
        if (!mean) return bad("mean");
        description.mean = *mean;
    }
    if (json->contains("std")) {
        const auto deviation = threeNumbers((*json)["std"], true);
        if (!deviation) return bad("std");
        description.std = *deviation;
    }
    if (json->contains("softmax")) {
        const auto& softmax = (*json)["softmax"];
        if (softmax == "auto") description.softmax = SoftmaxUse::automatic;
        else if (softmax == "always") description.softmax = SoftmaxUse::always;
        else if (softmax == "never") description.softmax = SoftmaxUse::never;
        else return bad("softmax");
    }
    if (json->contains("minimumConfidence")) {
        const auto floor = finiteNumber((*json)["minimumConfidence"]);
        if (!floor || *floor < 0 || *floor > 1) return bad("minimumConfidence");
        description.minimumConfidence = *floor;
    }
    return description;
}

std::variant<std::string, std::shared_ptr<const ClassifierModel>> loadClassifierModel(
    const ClassifierDescription& description) {
    // The model bytes are held here so that each OnnxClassifier can build its own network from
    // them without reading the file again.
    auto model = std::make_shared<ClassifierModel>();
    model->description = description;
    auto modelBytes = readFile(description.model, kMaximumModelBytes);
    if (auto* error = std::get_if<std::string>(&modelBytes)) return *error;
    model->modelBytes = std::move(std::get<std::vector<unsigned char>>(modelBytes));
    auto labelBytes = readFile(description.labels, kMaximumLabelsBytes);
    if (auto* error = std::get_if<std::string>(&labelBytes)) return *error;
    const auto& text = std::get<std::vector<unsigned char>>(labelBytes);
    std::istringstream lines(std::string(text.begin(), text.end()));
    // A trailing '\r' is dropped, so CRLF files read the same; blank lines are skipped and take no
    // index, so the labels are the non-empty lines in order, and classify() needs exactly as many
    // as the network gives scores.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() > kMaximumLabelLength) return fmt::format("{}: a label is longer than {} bytes", description.labels.string(), kMaximumLabelLength);
        if (model->labels.size() == kMaximumLabels) return fmt::format("{}: more than {} labels", description.labels.string(), kMaximumLabels);
        model->labels.push_back(std::move(line));
    }
    if (model->labels.empty()) return fmt::format("{} holds no labels", description.labels.string());
    return std::shared_ptr<const ClassifierModel>(std::move(model));
}

// Any cv::Exception while parsing the shared bytes or setting the backend becomes error text, so a
// malformed model fails make() instead of throwing.
std::variant<std::string, std::unique_ptr<OnnxClassifier>> OnnxClassifier::make(std::shared_ptr<const ClassifierModel> model) {
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model->modelBytes.data()),
                                                    model->modelBytes.size());
        if (net.empty()) return fmt::format("{} holds no network", model->description.model.string());
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::unique_ptr<OnnxClassifier>(new OnnxClassifier(std::move(model), std::move(net)));
    } catch (const cv::Exception& error) {
        return fmt::format("{} cannot be loaded: {}", model->description.model.string(), error.what());
    }
}

cv::Mat OnnxClassifier::inputBlob(const cv::Mat& bgr) const {
    const auto& d = model_->description;
    // The largest centred region of the input's aspect.
    const double wanted = static_cast<double>(d.inputWidth) / d.inputHeight;
    int width = bgr.cols;
    int height = bgr.rows;
    // For a 4000x3000 photo and a 224x224 input, wanted is 1 and the photo is wider, so width
    // becomes 3000 and the crop is the 3000x3000 square starting at x=500, y=0.
    if (static_cast<double>(width) / height > wanted) {
        width = std::max(1, static_cast<int>(std::lround(height * wanted)));
    } else {
        height = std::max(1, static_cast<int>(std::lround(width / wanted)));
    }
    const cv::Rect crop((bgr.cols - width) / 2, (bgr.rows - height) / 2, width, height);
    cv::Mat resized;
    cv::resize(bgr(crop), resized, cv::Size(d.inputWidth, d.inputHeight), 0, 0, cv::INTER_AREA);
    if (d.rgb) cv::cvtColor(resized, resized, cv::COLOR_BGR2RGB);
    cv::Mat samples;
    // The scale is applied while converting to float, so with the default 1/255 a sample of 255
    // becomes 1.0 before mean and std; both are taken in the channel order left by the swap above.
    resized.convertTo(samples, CV_32FC3, d.scale);
    samples -= cv::Scalar(d.mean[0], d.mean[1], d.mean[2]);
    cv::divide(samples, cv::Scalar(d.std[0], d.std[1], d.std[2]), samples);
    return cv::dnn::blobFromImage(samples);  // 1 x 3 x H x W, channels as they stand
}

std::variant<std::string, std::vector<Classification>> OnnxClassifier::classify(const cv::Mat& bgr,
                                                                                std::size_t maximumResults) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return std::string("The image to classify is empty.");
    cv::Mat output;
    try {
        net_.setInput(inputBlob(bgr));
        output = net_.forward();
    } catch (const cv::Exception& error) {
        return fmt::format("The classifier failed: {}", error.what());
    }
    // The scores are read straight from the output's memory, so it must be one continuous float
    // block with one score per label; a network with another class count than the labels file
    // fails here.
    if (output.type() != CV_32F || !output.isContinuous() || output.total() != model_->labels.size()) {
        return fmt::format("The classifier gave {} scores for {} labels.", output.total(), model_->labels.size());
    }
    std::vector<float> scores(output.ptr<float>(), output.ptr<float>() + output.total());
    if (!std::all_of(scores.begin(), scores.end(), [](float s) { return std::isfinite(s); })) {
        return std::string("The classifier gave scores that are not numbers.");
    }
    const double sum = std::accumulate(scores.begin(), scores.end(), 0.0);
    // Scores count as probabilities only when each lies in 0..1 and they sum to 1 within 0.001; in
    // automatic mode anything else, such as logits 2, 1, 0, gets softmax.
    const bool probabilities = std::all_of(scores.begin(), scores.end(), [](float s) { return s >= 0 && s <= 1; }) &&
                               std::abs(sum - 1.0) < 1e-3;
    const auto use = model_->description.softmax;
    if (use == SoftmaxUse::always || (use == SoftmaxUse::automatic && !probabilities)) {
        // Subtracting the largest score keeps exp from overflowing: scores 2, 1, 0 give 1, 0.368,
        // 0.135 and, divided by their sum, about 0.665, 0.245, 0.090.
        const float top = *std::max_element(scores.begin(), scores.end());
        double total = 0;
        for (float& s : scores) total += (s = std::exp(s - top));
        for (float& s : scores) s = static_cast<float>(s / total);
    }
    // Only the first `count` indices are sorted; equal scores go to the lower index, so ties come
    // out in label-file order and the results are the same from run to run.
    std::vector<std::size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    const std::size_t count = std::min(maximumResults, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
    std::vector<Classification> results;
    for (std::size_t i = 0; i < count; ++i) {
        // With softmax "never" raw scores can lie outside 0..1; the clamp keeps reported
        // confidences within it, and with the default floor of 0.1 the example above keeps two
        // labels.
        const float confidence = std::clamp(scores[order[i]], 0.0f, 1.0f);
        if (confidence < model_->description.minimumConfidence) break;  // the rest are lower still
        results.push_back({model_->labels[order[i]], confidence});
    }
    return results;
}

std::variant<std::string, std::shared_ptr<const ClassifierModel>> loadClassifierFrom(
    const std::filesystem::path& descriptionFile) {
    auto description = loadClassifierDescription(descriptionFile);
    if (auto* reason = std::get_if<std::string>(&description)) return *reason;
    return loadClassifierModel(std::get<ClassifierDescription>(description));
}

}  // namespace tolvane::vision
