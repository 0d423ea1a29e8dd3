#include "vision/classifier_model.h"

#include <gtest/gtest.h>

#include <numeric>

#include "vision/analysis_engines.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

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

std::unique_ptr<OnnxClassifier> classifierFor(std::shared_ptr<const ClassifierModel> model) {
    auto made = OnnxClassifier::make(std::move(model));
    if (auto* error = std::get_if<std::string>(&made)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<OnnxClassifier>>(made));
}

// The full-size shape (1 x 3 x 224 x 224 in, 1000 scores out, no softmax)
// runs through the same code as the default model.
TEST(ClassifierModel, AMobileNetV2ShapedModelRunsUnchanged) {
    auto model = modelFrom(std::filesystem::path(TOLVANE_MOBILENET_DIR) / "mobilenet-v2-random.json");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->labels.size(), 1000u);
    auto classifier = classifierFor(model);
    ASSERT_TRUE(classifier);
    cv::Mat photo(480, 640, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    auto outcome = classifier->classify(photo);
    ASSERT_TRUE(std::holds_alternative<std::vector<Classification>>(outcome)) << std::get<std::string>(outcome);
    const auto& labels = std::get<std::vector<Classification>>(outcome);
    ASSERT_EQ(labels.size(), 10u);
    float sum = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i].identifier.rfind("class ", 0), 0u);
        EXPECT_GE(labels[i].confidence, 0.0f);
        if (i > 0) EXPECT_LE(labels[i].confidence, labels[i - 1].confidence);
        sum += labels[i].confidence;
    }
    // Softmax over 1000 scores: the best ten share at most all of it.
    EXPECT_LE(sum, 1.0001f);
    EXPECT_GT(labels.front().confidence, 0.0f);
}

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
    };
    test::TempDir dir;
    for (const auto& [text, named] : cases) {
        SCOPED_TRACE(text);
        test::writeBytes(dir / "model.json", text);
        auto description = loadClassifierDescription(dir / "model.json");
        ASSERT_TRUE(std::holds_alternative<std::string>(description));
        EXPECT_NE(std::get<std::string>(description).find(named), std::string::npos) << std::get<std::string>(description);
    }
}

TEST(ClassifierModel, LabelsThatDoNotMatchTheOutputsEndTheClassificationWithAnError) {
    test::TempDir dir;
    const auto bundle = analysisBundleDir();
    std::filesystem::copy_file(bundle / "colour-classifier.onnx", dir / "colour.onnx");
    test::writeBytes(dir / "colour.labels", "red\ngreen\nblue\n");
    test::writeBytes(dir / "colour.json", R"({"model":"colour.onnx","labels":"colour.labels","inputWidth":64,"inputHeight":64})");
    auto model = modelFrom(dir / "colour.json");
    ASSERT_TRUE(model);
    auto classifier = classifierFor(model);
    ASSERT_TRUE(classifier);
    auto outcome = classifier->classify(cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 255)));
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_NE(std::get<std::string>(outcome).find("3 labels"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::vision
