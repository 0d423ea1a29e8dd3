#include <gtest/gtest.h>

#include <thread>

#include <opencv2/imgproc.hpp>

#include "vision/analysis_engines.h"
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

}  // namespace
}  // namespace tolvane::vision
