#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "vision/analysis_engines.h"
#include "vision/local_image_analyzer.h"
#include "vision/test_images.h"
#include "support/temp_dir.h"

namespace tolvane::vision {
namespace {

// Several workers share one analyzer, each with its own engines; every
// analysis gives what it gives alone.
TEST(LocalImageAnalyzerConcurrency, WorkersSharingOneAnalyzerEachGetTheirOwnResults) {
    std::string error;
    auto analyzer = makeDefaultImageAnalyzer({}, &error);
    ASSERT_TRUE(analyzer) << error;
    test::TempDir dir;
    const std::pair<const char*, cv::Scalar> colours[] = {
        {"red", cv::Scalar(30, 20, 220)}, {"green", cv::Scalar(50, 180, 40)}, {"blue", cv::Scalar(215, 50, 25)}};
    for (const auto& [label, colour] : colours) {
        cv::Mat picture(300, 900, CV_8UC3, colour);
        cv::rectangle(picture, cv::Rect(600, 60, 200, 180), cv::Scalar(255, 255, 255), cv::FILLED);
        test::writeImage(dir / (std::string(label) + ".jpg"), picture);
    }
    std::vector<std::string> failures[3];
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            for (int round = 0; round < 3; ++round) {
                const auto& [label, colour] = colours[(worker + round) % 3];
                auto outcome = analyzer->perform(dir / (std::string(label) + ".jpg"), std::nullopt, {true, true, true});
                const auto* results = std::get_if<AnalysisResults>(&outcome);
                if (results == nullptr) {
                    failures[worker].push_back(std::get<PerformError>(outcome).description);
                    continue;
                }
                const auto* labels = std::get_if<std::vector<Classification>>(&*results->classification);
                if (labels == nullptr || labels->empty() || labels->front().identifier != label) {
                    failures[worker].push_back(std::string("wrong label for ") + label);
                }
                const auto* boxes = std::get_if<std::vector<RectangleObservation>>(&*results->rectangles);
                if (boxes == nullptr || boxes->size() != 1) failures[worker].push_back(std::string("rectangles of ") + label);
                if (!std::holds_alternative<std::vector<TextObservation>>(*results->text)) {
                    failures[worker].push_back(std::string("text of ") + label);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (const auto& list : failures) EXPECT_TRUE(list.empty()) << list.front();
}

// Analyses under way at once, each on a thread of its own, take turns with
// one text engine rather than making one each (every engine holds megabytes
// of language data), and each still reads its own text. The engines compute
// on the callers' threads here: the analyzer's own engine threads run under
// SCHED_IDLE, which a busy machine keeps off the processor for as long as
// it stays busy (eight readings in turn took longer than the test's time
// limit), and which thread computes does not change whose turn it is.
TEST(LocalImageAnalyzerConcurrency, AnalysesAtOnceShareOneTextEngine) {
    constexpr int kAnalyses = 4;
    LocalImageAnalyzer analyzer(std::string("no classifier in this test"), tessdataFolder({}));
    test::TempDir dir;
    // Short words on small pictures: each reading stays well inside the
    // engine's time limit under the thread checker too.
    const char* const signs[kAnalyses] = {"OPEN 42", "EXIT 17", "SALE", "STOP"};
    for (int sign = 0; sign < kAnalyses; ++sign) {
        test::writeImage(dir / (std::to_string(sign) + ".jpg"), test::renderedText(signs[sign], {640, 200}));
    }
    std::vector<std::string> failures[kAnalyses];
    std::latch start(kAnalyses);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kAnalyses; ++worker) {
        workers.emplace_back([&, worker] {
            start.arrive_and_wait();
            for (int round = 0; round < 2; ++round) {
                const int sign = (worker + round) % kAnalyses;
                auto outcome = analyzer.perform(dir / (std::to_string(sign) + ".jpg"), std::nullopt, {.text = true});
                const auto* results = std::get_if<AnalysisResults>(&outcome);
                if (results == nullptr || !results->text) {
                    failures[worker].push_back(std::string("no text analysis of ") + signs[sign]);
                    continue;
                }
                if (const auto* error = std::get_if<std::string>(&*results->text)) {
                    failures[worker].push_back(std::string(signs[sign]) + ": " + *error);
                    continue;
                }
                std::string read;
                for (const auto& line : std::get<std::vector<TextObservation>>(*results->text)) {
                    if (!line.candidates.empty()) read += "[" + line.candidates.front().string + "]";
                }
                if (read != "[" + std::string(signs[sign]) + "]") {
                    failures[worker].push_back(std::string(signs[sign]) + " read as " + read);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (const auto& list : failures) EXPECT_TRUE(list.empty()) << list.front();
    EXPECT_EQ(analyzer.textEngineCount(), 1u);
}

}  // namespace
}  // namespace tolvane::vision
