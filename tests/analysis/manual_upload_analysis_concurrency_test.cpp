// End to end: a photo the user uploads by hand goes through the transport's
// upload to the stand-in's host, is handed to image analysis by path, and
// ends with its metadata stored on the service.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager_fixture.h"
#include "analysis/fake_engines.h"
#include "analysis/machine_learning_manager.h"
#include "core/string_helpers.h"
#include "standin/routes_metadata.h"
#include "standin/routes_upload.h"
#include "uploads/file_upload_maker.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

class ManualUploadAnalysisTest : public test::UploadManagerTest {
protected:
    static constexpr const char* kNodeUri = "/api/v2/node/N1";

    void SetUp() override {
        UploadManagerTest::SetUp();
        gallery->setUri(kNodeUri);
        store->mainContext()->save();
        // The transport's upload and the real analysis manager in place of
        // the test maker and the recording hand-off: replacing the
        // "__default__" entries drops the store and the scheduler too.
        auto session = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        container.registerDependency(
            std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>(session)), "__default__",
            true);
        container.registerDependency(store);
        container.registerDependency(network);
        container.registerDependency(std::shared_ptr<FeatureFlagsProvider>(flags), "featureFlagsManager");
        MachineLearningManager::Options options;
        options.engines = {analyzer, std::make_shared<test::FakeGeocoder>()};
        analysisManager = MachineLearningManager::create(options, container);
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysisManager));
    }

    void TearDown() override {
        test::eventually([&] {
            return network->operationsWithIdentifier(MLMetadataUploadOperation::kIdentifier).empty() &&
                   analysisManager->queuedAnalysisCount() == 0;
        });
        UploadManagerTest::TearDown();
        analysisManager.reset();
    }

    std::shared_ptr<test::FlagSwitch> flags = std::make_shared<test::FlagSwitch>();
    std::shared_ptr<test::FakeAnalyzer> analyzer = std::make_shared<test::FakeAnalyzer>();
    std::shared_ptr<MachineLearningManager> analysisManager;
};

TEST_F(ManualUploadAnalysisTest, AnUploadedPhotoEndsWithItsMetadataStored) {
    vision::AnalysisResults findings;
    findings.rectangles = std::vector<vision::RectangleObservation>{{{0.25, 0.5, 0.125, 0.25}, 0.8f}};
    analyzer->setFindings(findings);
    const auto file = writeFile("photo.jpg", std::string(64 * 1024, 'p'));
    makeManager();
    std::optional<QueueUploadsOutcome> outcome;
    manager->queueUploads({asset(file)}, UploadDestinationWrapper::entity(gallery->objectID(), kNodeUri),
                          [&](const QueueUploadsOutcome& result) { outcome = result; });
    ASSERT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(waitUntilIdle());

    const auto received = standin::uploadArea(standin.server())->lastReceived("photo.jpg");
    ASSERT_TRUE(received);
    std::string imageKey;
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& request : standin.server().requests()) {
            if (request.path.ends_with("!storemetadata")) {
                imageKey = lastPathComponent(request.path.substr(0, request.path.size() - 14));
            }
        }
        return !imageKey.empty() && standin::metadataArea(standin.server())->storedMetadata(imageKey).has_value();
    }));
    const auto stored = nlohmann::json::parse(*standin::metadataArea(standin.server())->storedMetadata(imageKey));
    EXPECT_EQ(stored["Platform"], "iOS");
    EXPECT_EQ(stored["Faces"]["Faces"][0]["boundingBox"], "{{0.25, 0.5}, {0.125, 0.25}}");
    // The analysis read the uploaded file itself.
    EXPECT_EQ(analyzer->readCount(), 1);
    EXPECT_EQ(analyzer->performCount(), 1);
}

}  // namespace
}  // namespace tolvane
