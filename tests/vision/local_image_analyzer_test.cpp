#include "vision/local_image_analyzer.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/analysis_engines.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

std::shared_ptr<ImageAnalyzer> defaultAnalyzer() {
    std::string error;
    auto analyzer = makeDefaultImageAnalyzer({}, &error);
    EXPECT_TRUE(analyzer) << error;
    return analyzer;
}

AnalysisResults analysed(ImageAnalyzer& analyzer, const std::filesystem::path& file, std::optional<unsigned> orientation,
                         AnalysisRequests requests) {
    auto outcome = analyzer.perform(file, orientation, requests);
    if (auto* failure = std::get_if<PerformError>(&outcome)) {
        ADD_FAILURE() << failure->description;
        return {};
    }
    return std::get<AnalysisResults>(outcome);
}

template <typename T>
std::vector<T> observations(const std::optional<AnalysisOutcome<T>>& outcome) {
    if (!outcome) {
        ADD_FAILURE() << "the analysis did not run";
        return {};
    }
    if (auto* error = std::get_if<std::string>(&*outcome)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<std::vector<T>>(*outcome);
}

void expectBox(const NormalizedRect& box, const NormalizedRect& expected, double tolerance = 0.02) {
    EXPECT_NEAR(box.x, expected.x, tolerance);
    EXPECT_NEAR(box.y, expected.y, tolerance);
    EXPECT_NEAR(box.width, expected.width, tolerance);
    EXPECT_NEAR(box.height, expected.height, tolerance);
}

TEST(LocalImageAnalyzer, ARedImageGivesTheRedLabelFirst) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    for (const auto& [label, colour] : {std::pair{"red", cv::Scalar(30, 20, 220)}, std::pair{"green", cv::Scalar(50, 180, 40)},
                                        std::pair{"blue", cv::Scalar(215, 50, 25)}}) {
        SCOPED_TRACE(label);
        test::writeImage(dir / "colour.jpg", cv::Mat(480, 640, CV_8UC3, colour));
        const auto labels = observations(analysed(*analyzer, dir / "colour.jpg", std::nullopt, {.classification = true}).classification);
        ASSERT_EQ(labels.size(), 10u);  // twelve colours, the first ten kept
        EXPECT_EQ(labels.front().identifier, label);
        EXPECT_GT(labels.front().confidence, 0.5f);
        for (std::size_t i = 1; i < labels.size(); ++i) EXPECT_LE(labels[i].confidence, labels[i - 1].confidence);
    }
}

TEST(LocalImageAnalyzer, ADrawnRectangleGivesOneLowerLeftBoxWithTheOrientationApplied) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    // Stored 800 x 600 with the rectangle in the upper left quarter: x 100
    // to 300, y 100 to 250.
    cv::Mat stored(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(stored, cv::Rect(100, 100, 200, 150), cv::Scalar(40, 40, 40), cv::FILLED);
    test::writeImage(dir / "card.jpg", stored);

    // Upright as stored: from the lower left, x 100/800, y (600-250)/600.
    auto boxes = observations(analysed(*analyzer, dir / "card.jpg", std::nullopt, {.rectangles = true}).rectangles);
    ASSERT_EQ(boxes.size(), 1u);
    expectBox(boxes[0].boundingBox, {0.125, 350.0 / 600, 0.25, 0.25});
    EXPECT_GE(boxes[0].confidence, 0.6f);

    // Orientation 6: the stored picture turns a quarter clockwise, to 600
    // x 800; the stored top edge becomes the right edge, so the box spans x
    // 350 to 500 and y 100 to 300 from the top: from the lower left, y
    // (800-300)/800.
    boxes = observations(analysed(*analyzer, dir / "card.jpg", 6u, {.rectangles = true}).rectangles);
    ASSERT_EQ(boxes.size(), 1u);
    expectBox(boxes[0].boundingBox, {350.0 / 600, 500.0 / 800, 150.0 / 600, 0.25});
}

TEST(LocalImageAnalyzer, ShapesThatAreNoRectangleGiveNone) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    cv::Mat plain(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat circle = plain.clone();
    cv::circle(circle, cv::Point(400, 300), 150, cv::Scalar(0, 0, 0), cv::FILLED);
    cv::Mat sliver = plain.clone();  // aspect 0.1
    cv::rectangle(sliver, cv::Rect(100, 280, 600, 60), cv::Scalar(0, 0, 0), cv::FILLED);
    for (const auto& [name, picture] : {std::pair{"plain", plain}, std::pair{"circle", circle}, std::pair{"sliver", sliver}}) {
        SCOPED_TRACE(name);
        test::writeImage(dir / "shape.png", picture);
        EXPECT_TRUE(observations(analysed(*analyzer, dir / "shape.png", std::nullopt, {.rectangles = true}).rectangles).empty());
    }
}

TEST(LocalImageAnalyzer, RenderedTextGivesItsWordsWithLineBoxes) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    test::writeImage(dir / "sign.jpg", test::renderedText("OPEN DAILY 42"));
    const auto lines = observations(analysed(*analyzer, dir / "sign.jpg", std::nullopt, {.text = true}).text);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].candidates.size(), 1u);
    EXPECT_EQ(lines[0].candidates[0].string, "OPEN DAILY 42");
    EXPECT_GT(lines[0].candidates[0].confidence, 0.5f);
    // The text sits in the lower half's upper part: its box lies inside the
    // picture, above the bottom.
    const auto& box = lines[0].boundingBox;
    EXPECT_GT(box.width, 0.3);
    EXPECT_GT(box.y, 0.1);
    EXPECT_LT(box.y + box.height, 0.9);

    test::writeImage(dir / "blank.jpg", cv::Mat(300, 1400, CV_8UC3, cv::Scalar(255, 255, 255)));
    EXPECT_TRUE(observations(analysed(*analyzer, dir / "blank.jpg", std::nullopt, {.text = true}).text).empty());
}

TEST(LocalImageAnalyzer, OnlyTheRequestedAnalysesRun) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    test::writeImage(dir / "sign.jpg", test::renderedText("HELLO"));
    const auto results = analysed(*analyzer, dir / "sign.jpg", std::nullopt, {.classification = true});
    EXPECT_TRUE(results.classification);
    EXPECT_FALSE(results.rectangles);
    EXPECT_FALSE(results.text);
}

// Each ends with noImage, and the same analyzer goes on with the next file.
TEST(LocalImageAnalyzer, BadInputEndsWithNoImage) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;
    test::writeImage(dir / "good.jpg", cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 20, 220)));
    const std::string good = test::readBytes(dir / "good.jpg");

    test::writeBytes(dir / "truncated.jpg", good.substr(0, good.size() / 2));
    test::writeImage(dir / "tiny.jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    test::writeImage(dir / "tiny.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    // The frame header of the good file (SOF0: FF C0, length, precision,
    // height, width) made to declare 30,000 x 30,000.
    std::string huge = good;
    const auto frame = huge.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    huge[frame + 5] = huge[frame + 7] = static_cast<char>(30000 >> 8);
    huge[frame + 6] = huge[frame + 8] = static_cast<char>(30000 & 0xFF);
    test::writeBytes(dir / "huge.jpg", huge);
    // The same for a PNG's header (IHDR: width, height), checksum mended.
    test::writeImage(dir / "small.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(9, 9, 9)));
    std::string png = test::readBytes(dir / "small.png");
    const auto ihdr = png.find("IHDR");
    ASSERT_NE(ihdr, std::string::npos);
    for (int i = 0; i < 2; ++i) {
        png[ihdr + 4 + 4 * i + 2] = static_cast<char>(30000 >> 8);
        png[ihdr + 4 + 4 * i + 3] = static_cast<char>(30000 & 0xFF);
    }
    test::writeBytes(dir / "huge.png", png);
    // A TIFF under a camera maker's name: no camera LibRaw knows.
    test::writeImage(dir / "plain.tif", cv::Mat(64, 64, CV_8UC3, cv::Scalar(9, 9, 9)));
    std::filesystem::copy_file(dir / "plain.tif", dir / "unknown-camera.nef");
    std::string noise(100000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::writeBytes(dir / "noise.cr2", noise);
    test::writeBytes(dir / "notes.jpg", "Shopping: bread, milk.\n");
    test::writeBytes(dir / "empty.jpg", "");

    for (const std::string name : {"truncated.jpg", "tiny.jpg", "tiny.png", "huge.jpg", "huge.png", "unknown-camera.nef",
                                   "noise.cr2", "notes.jpg", "empty.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        auto outcome = analyzer->perform(dir / name, std::nullopt, {true, true, true});
        ASSERT_TRUE(std::holds_alternative<PerformError>(outcome));
        EXPECT_EQ(std::get<PerformError>(outcome).failure, PerformFailure::noImage);
        EXPECT_FALSE(std::get<PerformError>(outcome).description.empty());
    }
    EXPECT_EQ(observations(analysed(*analyzer, dir / "good.jpg", std::nullopt, {.classification = true}).classification)
                  .front()
                  .identifier,
              "red");
}

TEST(LocalImageAnalyzer, AFewKilobytesDeclaringFortyMegapixelsAreRefusedBeforeDecoding) {
    test::TempDir dir;
    // A real picture, so only its size can refuse it: 6300 x 6300 of one
    // grey compresses to a few kilobytes.
    ASSERT_TRUE(cv::imwrite((dir / "wide.png").string(), cv::Mat(6300, 6300, CV_8UC1, cv::Scalar(128))));
    ASSERT_LT(std::filesystem::file_size(dir / "wide.png"), 256u * 1024);
    auto decoded = decodeForAnalysis(dir / "wide.png", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PerformError>(decoded));
    EXPECT_EQ(std::get<PerformError>(decoded).failure, PerformFailure::noImage);
    EXPECT_EQ(std::get<PerformError>(decoded).description, "The PNG image is too large to decode.");
    // Within the bound the same kind of picture is decoded, at the working size.
    ASSERT_TRUE(cv::imwrite((dir / "screen.png").string(), cv::Mat(1440, 2560, CV_8UC1, cv::Scalar(128))));
    decoded = decodeForAnalysis(dir / "screen.png", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(decoded));
    EXPECT_EQ(std::get<cv::Mat>(decoded).cols, DecodeLimits{}.wantedLongerSide);
}

TEST(LocalImageAnalyzer, LargeImagesAreAnalysedAtTheWorkingSize) {
    test::TempDir dir;
    cv::Mat big(3000, 4000, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(big, cv::Rect(1000, 1000, 1600, 1000), cv::Scalar(0, 0, 0), cv::FILLED);
    test::writeImage(dir / "big.jpg", big);
    DecodeLimits limits;
    limits.wantedLongerSide = 1000;
    auto decoded = decodeForAnalysis(dir / "big.jpg", 8u, limits);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(decoded));
    const auto& image = std::get<cv::Mat>(decoded);
    EXPECT_EQ(image.cols, 750);   // upright: a quarter turn
    EXPECT_EQ(image.rows, 1000);
}

TEST(LocalImageAnalyzer, TheFactoryReportsAMissingOrBrokenModel) {
    test::TempDir dir;
    std::string error;
    const auto withModel = [](std::filesystem::path description) {
        AnalyzerSettings settings;
        settings.classifierDescription = std::move(description);
        return settings;
    };
    EXPECT_FALSE(makeDefaultImageAnalyzer(withModel(dir / "absent.json"), &error));
    EXPECT_NE(error.find("absent.json"), std::string::npos);

    test::writeBytes(dir / "broken.onnx", "not a network");
    test::writeBytes(dir / "broken.labels", "one\ntwo\n");
    test::writeBytes(dir / "broken.json", R"({"model":"broken.onnx","labels":"broken.labels","inputWidth":8,"inputHeight":8})");
    error.clear();
    EXPECT_FALSE(makeDefaultImageAnalyzer(withModel(dir / "broken.json"), &error));
    EXPECT_NE(error.find("broken.onnx"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::vision
