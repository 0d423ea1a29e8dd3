/*
 * Tests the path from a JSON classifier description to labels: `loadClassifierDescription` reads
 * and checks the description, `loadClassifierModel` loads the model and labels it names,
 * `OnnxClassifier::make` builds a classifier, and `classify` scores a picture. Each step returns a
 * variant of a value or an error string, and the helpers below unwrap that variant. The tests
 * cover a full-size 1000-class model, refusal of malformed descriptions with the key named, labels
 * that do not match the model's outputs, and the `minimumConfidence` floor that drops weak labels.
 */
#include "vision/classifier_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/analysis_engines.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

// Runs both load steps. On an error string it records a non-fatal gtest failure and returns null,
// so callers still need `ASSERT_TRUE` on the result before using it.
std::shared_ptr<const ClassifierModel> modelFrom(const std::filesystem::path& descriptionFile) {
    auto description = loadClassifierDescription(descriptionFile);
    if (auto* error = std::get_if<std::string>(&description)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    auto model = loadClassifierModel(std::get<ClassifierDescription>(description));
    if (auto* error = std::get_if<std::string>(&model)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::get<std::shared_ptr<const ClassifierModel>>(model);
}

// Same unwrapping for the classifier: an error string is recorded as a failure and null is
// returned.
std::unique_ptr<OnnxClassifier> classifierFor(std::shared_ptr<const ClassifierModel> model) {
    auto made = OnnxClassifier::make(std::move(model));
    if (auto* error = std::get_if<std::string>(&made)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<OnnxClassifier>>(made));
}

// A copy of the description in `file`, its paths made absolute, with
// `changes` applied, written into `folder`.
std::filesystem::path describedAgain(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const nlohmann::json& changes) {
    // The copy is written to another folder, so the original's `model` and `labels` entries are
    // joined to the original file's folder and stored as full paths. They then still reach the
    // same files from the copy.
    std::ifstream in(file);
    auto description = nlohmann::json::parse(in);
    for (const char* key : {"model", "labels"}) {
        description[key] = (file.parent_path() / description[key].get<std::string>()).string();
    }
    // `update` overwrites top-level keys with those in `changes`, so `{"minimumConfidence", 0}`
    // replaces any floor the original set and leaves every other key as it was.
    description.update(changes);
    const auto copy = folder / "described-again.json";
    test::writeBytes(copy, description.dump());
    return copy;
}

// On an error the failure is recorded and an empty list is returned. A test that expects no labels
// therefore still fails through the recorded failure.
std::vector<Classification> labelsOf(OnnxClassifier& classifier, const cv::Mat& picture) {
    auto outcome = classifier.classify(picture);
    if (auto* error = std::get_if<std::string>(&outcome)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<std::vector<Classification>>(outcome);
}

// The full-size shape (1 x 3 x 224 x 224 in, 1000 scores out, no softmax)
// runs through the same code as the default model.
TEST(ClassifierModel, AMobileNetV2ShapedModelRunsUnchanged) {
    test::TempDir dir;
    // With no floor every one of the ten best is reported.
    auto model = modelFrom(describedAgain(std::filesystem::path(TOLVANE_MOBILENET_DIR) / "mobilenet-v2-random.json",
                                          dir.path(), {{"minimumConfidence", 0}}));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->labels.size(), 1000u);
    auto classifier = classifierFor(model);
    ASSERT_TRUE(classifier);
    // A 640 x 480 noise picture, not the model's 224 x 224 input, so `classify` has to bring any
    // picture size to the input shape itself.
    cv::Mat photo(480, 640, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    auto outcome = classifier->classify(photo);
    ASSERT_TRUE(std::holds_alternative<std::vector<Classification>>(outcome)) << std::get<std::string>(outcome);
    const auto& labels = std::get<std::vector<Classification>>(outcome);
    // With the floor at 0, exactly the ten best of the 1000 scores come back.
    ASSERT_EQ(labels.size(), 10u);
    float sum = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // `rfind` with position 0 only matches at the start, so this checks that each identifier
        // begins with "class ".
        EXPECT_EQ(labels[i].identifier.rfind("class ", 0), 0u);
        EXPECT_GE(labels[i].confidence, 0.0f);
        if (i > 0) {
            // The labels come back ordered from the highest confidence down.
            EXPECT_LE(labels[i].confidence, labels[i - 1].confidence);
        }
        sum += labels[i].confidence;
    }
    // Softmax over 1000 scores: the best ten share at most all of it.
    EXPECT_LE(sum, 1.0001f);
    EXPECT_GT(labels.front().confidence, 0.0f);
}

// Each case pairs a description with a text its error must contain. The bad inputs are: an array,
// a missing model, a zero or huge height or width, a fractional width, a zero in `std`, a
// non-number in `mean`, an unknown channel order, `softmax` set to true, a negative scale, and a
// floor below 0, above 1 or written as a string.
TEST(ClassifierModel, BadDescriptionsAreRefusedWithTheKeyNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([1,2,3])", "not a JSON object"},
        {R"({"labels":"l","inputWidth":8,"inputHeight":8})", "\"model\""},
        {R"({"model":"m","labels":"l","inputWidth":0,"inputHeight":8})", "\"inputWidth\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":1e9})", "\"inputHeight\""},
        {R"({"model":"m","labels":"l","inputWidth":8.5,"inputHeight":8})", "\"inputWidth\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"std":[1,0,1]})", "\"std\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"mean":[1,"x",1]})", "\"mean\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"channelOrder":"GBR"})", "\"channelOrder\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"softmax":true})", "\"softmax\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"scale":-1})", "\"scale\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"minimumConfidence":-0.1})", "\"minimumConfidence\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"minimumConfidence":1.5})", "\"minimumConfidence\""},
        {R"({"model":"m","labels":"l","inputWidth":8,"inputHeight":8,"minimumConfidence":"0.2"})", "\"minimumConfidence\""},
    };
    test::TempDir dir;
    for (const auto& [text, named] : cases) {
        SCOPED_TRACE(text);
        test::writeBytes(dir / "model.json", text);
        auto description = loadClassifierDescription(dir / "model.json");
        // Only the description is loaded here, so the files "m" and "l" are never opened, and each
        // refusal comes from the description's own checks.
        ASSERT_TRUE(std::holds_alternative<std::string>(description));
        EXPECT_NE(std::get<std::string>(description).find(named), std::string::npos) << std::get<std::string>(description);
    }
}

TEST(ClassifierModel, LabelsThatDoNotMatchTheOutputsEndTheClassificationWithAnError) {
    test::TempDir dir;
    const auto bundle = analysisBundleDir();
    // The bundled colour model is paired with a hand-written list of three labels that does not
    // fit its outputs. The error has to mention the three labels it was given.
    std::filesystem::copy_file(bundle / "colour-classifier.onnx", dir / "colour.onnx");
    test::writeBytes(dir / "colour.labels", "red\ngreen\nblue\n");
    test::writeBytes(dir / "colour.json", R"({"model":"colour.onnx","labels":"colour.labels","inputWidth":64,"inputHeight":64})");
    auto model = modelFrom(dir / "colour.json");
    ASSERT_TRUE(model);
    auto classifier = classifierFor(model);
    ASSERT_TRUE(classifier);
    // OpenCV orders channels blue, green, red, so `Scalar(0, 0, 255)` is a plain red picture.
    auto outcome = classifier->classify(cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 255)));
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_NE(std::get<std::string>(outcome).find("3 labels"), std::string::npos);
}

// Scores far below any meaning (a random network's spread over 1000 labels,
// a colour on a twentieth of the picture) never leave the classifier; a
// description can lower the floor, and then the same scores are reported.
TEST(ClassifierModel, LabelsBelowTheDescriptionsFloorAreLeftOut) {
    test::TempDir dir;
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    // The random network with the floor from its unchanged description reports nothing on noise:
    // its scores are spread too thinly over 1000 labels to reach that floor.
    auto random = classifierFor(modelFrom(std::filesystem::path(TOLVANE_MOBILENET_DIR) / "mobilenet-v2-random.json"));
    ASSERT_TRUE(random);
    EXPECT_TRUE(labelsOf(*random, noise).empty());

    // Gray with a red band over a twentieth of the centre square.
    cv::Mat picture(400, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    // The band covers 400 x 20 = 8000 of the picture's 160000 pixels, a twentieth. `Scalar(30, 20,
    // 220)` is red in BGR order.
    cv::rectangle(picture, cv::Rect(0, 0, 400, 20), cv::Scalar(30, 20, 220), cv::FILLED);
    const auto bundled = analysisBundleDir() / "classifier.json";
    auto colours = classifierFor(modelFrom(bundled));
    ASSERT_TRUE(colours);
    auto labels = labelsOf(*colours, picture);
    // Under the bundled floor only the gray that fills most of the picture is reported.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].identifier, "gray");

    // With the floor lowered to 0.01, red's share, about 1/20 = 0.05, is reported after gray.
    auto permissive = classifierFor(modelFrom(describedAgain(bundled, dir.path(), {{"minimumConfidence", 0.01}})));
    ASSERT_TRUE(permissive);
    labels = labelsOf(*permissive, picture);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].identifier, "gray");
    EXPECT_EQ(labels[1].identifier, "red");
    EXPECT_NEAR(labels[1].confidence, 0.05, 0.02);
    // Every reported label still lies at or above the lowered floor.
    for (const auto& label : labels) EXPECT_GE(label.confidence, 0.01f);
}

}  // namespace
}  // namespace tolvane::vision
