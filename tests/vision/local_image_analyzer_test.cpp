#include "vision/local_image_analyzer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/system_log_file.h"
#include "vision/analysis_engines.h"
#include "vision/local_engine_factory.h"
#include "vision/fixtures/picture_files.h"
#include "vision/test_images.h"
#include "vision/worker/picture_worker_pool.h"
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

std::map<std::string, float> labelsOf(ImageAnalyzer& analyzer, const std::filesystem::path& file) {
    std::map<std::string, float> labels;
    for (const auto& label : observations(analysed(analyzer, file, std::nullopt, {.classification = true}).classification)) {
        labels[label.identifier] = label.confidence;
    }
    return labels;
}

// The default model names the colours that cover the picture, each with its
// share, and nothing else: a picture of two colours is not their mean.
TEST(LocalImageAnalyzer, TheDefaultModelNamesTheDominantColoursWithTheirShares) {
    auto analyzer = defaultAnalyzer();
    ASSERT_TRUE(analyzer);
    test::TempDir dir;

    cv::Mat skyOverField(600, 600, CV_8UC3, cv::Scalar(230, 140, 90));  // BGR
    cv::rectangle(skyOverField, cv::Rect(0, 330, 600, 270), cv::Scalar(50, 150, 60), cv::FILLED);
    // A page with lines of text, lying on a cloth of four stripes.
    cv::Mat document(600, 600, CV_8UC3);
    const cv::Scalar cloth[] = {{30, 20, 220}, {40, 210, 240}, {200, 60, 30}, {40, 160, 30}};
    for (int i = 0; i < 4; ++i) cv::rectangle(document, cv::Rect(i * 150, 0, 150, 600), cloth[i], cv::FILLED);
    cv::rectangle(document, cv::Rect(170, 150, 260, 300), cv::Scalar(240, 245, 245), cv::FILLED);
    for (int y = 170; y < 430; y += 30) cv::rectangle(document, cv::Rect(190, y, 220, 6), cv::Scalar(20, 20, 20), cv::FILLED);

    struct Case {
        const char* name;
        cv::Mat picture;
        std::map<std::string, std::pair<float, float>> expected;  // label: lowest and highest share
    };
    const Case cases[] = {
        {"sky over a field", skyOverField, {{"blue", {0.45f, 0.65f}}, {"green", {0.35f, 0.55f}}}},
        {"a document on a cloth", document,
         {{"white", {0.15f, 0.25f}}, {"red", {0.2f, 0.3f}}, {"yellow", {0.11f, 0.2f}}, {"blue", {0.11f, 0.2f}},
          {"green", {0.2f, 0.3f}}}},
        {"uniform gray", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)), {{"gray", {0.95f, 1.0f}}}},
        {"red", cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 20, 220)), {{"red", {0.95f, 1.0f}}}},
        {"green", cv::Mat(480, 640, CV_8UC3, cv::Scalar(50, 180, 40)), {{"green", {0.95f, 1.0f}}}},
        {"blue", cv::Mat(480, 640, CV_8UC3, cv::Scalar(215, 50, 25)), {{"blue", {0.95f, 1.0f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeImage(dir / "picture.jpg", c.picture);
        const auto labels = labelsOf(*analyzer, dir / "picture.jpg");
        // Exactly the expected colours: no gray for a mean, no tail of
        // near-zero labels.
        std::set<std::string> named, wanted;
        for (const auto& [label, confidence] : labels) named.insert(label);
        for (const auto& [label, range] : c.expected) wanted.insert(label);
        EXPECT_EQ(named, wanted);
        for (const auto& [label, range] : c.expected) {
            if (!labels.contains(label)) continue;
            EXPECT_GE(labels.at(label), range.first) << label;
            EXPECT_LE(labels.at(label), range.second) << label;
        }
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

// The application's engines compute on threads lowered to the background
// (AnalyzerSettings::engineThreads): the same findings as on the caller's.
TEST(LocalImageAnalyzer, EnginesOnBackgroundThreadsFindTheSame) {
    AnalyzerSettings settings;
    settings.engineThreads = 2;
    std::string error;
    auto background = makeDefaultImageAnalyzer(settings, &error);
    ASSERT_TRUE(background) << error;
    test::TempDir dir;
    test::writeImage(dir / "sign.jpg", test::renderedText("OPEN DAILY 42"));
    const auto results = analysed(*background, dir / "sign.jpg", std::nullopt, {true, true, true});
    const auto lines = observations(results.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].candidates[0].string, "OPEN DAILY 42");
    EXPECT_TRUE(results.classification);
    EXPECT_TRUE(results.rectangles);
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

    // A photo cut short is analysed as far as it holds.
    EXPECT_TRUE(std::holds_alternative<AnalysisResults>(analyzer->perform(dir / "truncated.jpg", std::nullopt, {true, true, true})));
    for (const std::string name : {"tiny.jpg", "tiny.png", "huge.jpg", "huge.png", "unknown-camera.nef",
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

TEST(LocalImageAnalyzer, FortyMegapixelsAreReducedAsReadAndOnlyADeclaredSizeBeyondTheBoundIsRefused) {
    test::TempDir dir;
    // A real picture: 6300 x 6300 of one grey compresses to a few kilobytes.
    ASSERT_TRUE(cv::imwrite((dir / "wide.png").string(), cv::Mat(6300, 6300, CV_8UC1, cv::Scalar(128))));
    ASSERT_LT(std::filesystem::file_size(dir / "wide.png"), 256u * 1024);
    auto decoded = decodeForAnalysis(dir / "wide.png", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<cv::Mat>(decoded));
    EXPECT_EQ(std::get<cv::Mat>(decoded).cols, DecodeLimits{}.wantedLongerSide);
    // The bound is the declared size, checked before any pixel is decoded.
    DecodeLimits tight;
    tight.maxStreamedSourcePixels = 6300ull * 6300 - 1;
    decoded = decodeForAnalysis(dir / "wide.png", std::nullopt, tight);
    ASSERT_TRUE(std::holds_alternative<PerformError>(decoded));
    EXPECT_EQ(std::get<PerformError>(decoded).failure, PerformFailure::noImage);
    EXPECT_EQ(std::get<PerformError>(decoded).description, "Too large to picture: a PNG image over 39.7 megapixels.");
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

// A classifier that cannot be had, for whatever reason, costs the labels
// and nothing else: properties, rectangles and text are still found, and
// the reason is logged once however many images follow.
TEST(LocalImageAnalyzer, AClassifierThatCannotBeLoadedLeavesOnlyTheLabelsOut) {
    if (systemLogUsesJournal()) GTEST_SKIP() << "entries go to the journal here, where the test cannot count them";
    test::TempDir dir;
    test::writeBytes(dir / "broken.onnx", "not a network");
    test::writeBytes(dir / "two.labels", "one\ntwo\n");
    test::writeBytes(dir / "broken.json", R"({"model":"broken.onnx","labels":"two.labels","inputWidth":8,"inputHeight":8})");
    std::filesystem::copy_file(analysisBundleDir() / "colour-classifier.onnx", dir / "colour.onnx");
    test::writeBytes(dir / "mismatch.json", R"({"model":"colour.onnx","labels":"two.labels","inputWidth":64,"inputHeight":64})");
    // A line of text above a dark card, with a GPS tag.
    cv::Mat card(700, 1400, CV_8UC3, cv::Scalar(255, 255, 255));
    test::renderedText("OPEN DAILY 42").copyTo(card(cv::Rect(0, 0, 1400, 300)));
    cv::rectangle(card, cv::Rect(500, 400, 400, 250), cv::Scalar(40, 40, 40), cv::FILLED);
    test::writeImage(dir / "card.jpg", card, [](Exiv2::ExifData& exif) {
        exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(48.85);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    });

    // Each description, and what its reason names.
    for (const auto& [description, named] : {std::pair{"absent.json", "absent.json"}, std::pair{"broken.json", "broken.onnx"},
                                             std::pair{"mismatch.json", "2 labels"}}) {
        SCOPED_TRACE(description);
        test::TempDir logs;
        setSystemLogFolderForTesting(logs.path());
        AnalyzerSettings settings;
        std::string error;
        // The engines' own factory, linked here: the module the application
        // loads keeps a logger of its own, which this test cannot read.
        auto analyzer = makeLocalImageAnalyzer(settings, dir / description, &error);
        ASSERT_TRUE(analyzer) << error;
        const auto properties = analyzer->readProperties(dir / "card.jpg");
        ASSERT_TRUE(properties);
        EXPECT_NEAR(properties->gpsLatitude.value_or(0), 48.85, 1e-3);
        for (int image = 0; image < 3; ++image) {
            const auto results = analysed(*analyzer, dir / "card.jpg", std::nullopt, {true, true, true});
            EXPECT_FALSE(results.classification);
            EXPECT_EQ(observations(results.rectangles).size(), 1u);
            const auto text = observations(results.text);
            ASSERT_EQ(text.size(), 1u);
            EXPECT_EQ(text[0].candidates.at(0).string, "OPEN DAILY 42");
        }
        std::vector<std::string> errors;
        std::ifstream in(logs.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = parseSystemLogLine(line);
            if (entry && entry->level == LogLevel::error) errors.push_back(entry->message);
        }
        setSystemLogFolderForTesting(std::nullopt);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(named), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace tolvane::vision

namespace tolvane::vision {
namespace {

// The application's analyzer reads every file through its picture workers:
// a file that takes a worker down (the worker's test fault, asked for by
// name) fails its own analysis, and the analysis of the next file goes on
// in this process's module.
TEST(LocalImageAnalyzer, AFileThatStopsItsPictureWorkerFailsOnlyItsAnalysis) {
    ::setenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS", "1", 1);
    worker::PictureWorkerPool::Options options;
    options.workers = 1;
    auto workers = std::make_shared<worker::PictureWorkerPool>(options);
    AnalyzerSettings settings;
    settings.pictureWorkers = workers;
    std::string error;
    auto analyzer = makeDefaultImageAnalyzer(settings, &error);
    ASSERT_TRUE(analyzer) << error;
    test::TempDir dir;
    test::writeImage(dir / "good.jpg", cv::Mat(480, 640, CV_8UC3, cv::Scalar(30, 20, 220)));
    std::filesystem::copy_file(dir / "good.jpg", dir / "photo.worker-crash");
    EXPECT_FALSE(analyzer->readProperties(dir / "photo.worker-crash"));
    const auto stopped = analyzer->perform(dir / "photo.worker-crash", std::nullopt, {.classification = true});
    ASSERT_TRUE(std::holds_alternative<PerformError>(stopped));
    EXPECT_EQ(std::get<PerformError>(stopped).failure, PerformFailure::noImage);
    EXPECT_TRUE(analyzer->readProperties(dir / "good.jpg"));
    EXPECT_EQ(observations(analysed(*analyzer, dir / "good.jpg", std::nullopt, {.classification = true}).classification)
                  .front()
                  .identifier,
              "red");
    EXPECT_EQ(workers->startedWorkers(), 3u);
    ::unsetenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
}

// A phone's 200-megapixel photo is analysed as any other, through the
// picture workers whose memory is bounded (the worker here gets 256 MiB of
// address space, less than the photo's pixels): the JPEG is decoded at an
// eighth while it is read, never whole.
TEST(LocalImageAnalyzer, APhonesTwoHundredMegapixelPhotoIsAnalysedThroughThePictureWorkers) {
    worker::PictureWorkerPool::Options options;
    options.workers = 1;
    options.worker.addressSpaceBytes = 256ull << 20;
    // Seconds of entropy decoding in a sanitized build on a loaded machine:
    // this test is about memory, not deadlines.
    options.deadline = std::chrono::minutes(5);
    options.worker.cpuSecondsPerRequest = 120;
    auto workers = std::make_shared<worker::PictureWorkerPool>(options);
    AnalyzerSettings settings;
    settings.pictureWorkers = workers;
    std::string error;
    auto analyzer = makeDefaultImageAnalyzer(settings, &error);
    ASSERT_TRUE(analyzer) << error;
    test::TempDir dir;
    test::writeTwoColourJpeg(dir / "phone.jpg", 16320, 12240, {220, 20, 30}, {25, 50, 215});
    const auto labels = labelsOf(*analyzer, dir / "phone.jpg");
    ASSERT_TRUE(labels.count("red") && labels.count("blue")) << labels.size() << " labels";
    EXPECT_NEAR(labels.at("red"), 0.5f, 0.1f);
    EXPECT_NEAR(labels.at("blue"), 0.5f, 0.1f);
    EXPECT_EQ(workers->startedWorkers(), 1u);
}

}  // namespace
}  // namespace tolvane::vision
