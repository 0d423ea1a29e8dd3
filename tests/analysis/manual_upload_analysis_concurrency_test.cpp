// End to end: a photo the user uploads by hand goes through the transport's
// upload to the stand-in's host, is handed to image analysis by path, and
// ends with its metadata stored on the service; once with engines that
// answer what a test sets, once with the engines the application runs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager_fixture.h"
#include "analysis/fake_engines.h"
#include "analysis/machine_learning_manager.h"
#include "core/string_helpers.h"
#include "vision/analysis_engines.h"
#include "vision/fixtures/picture_files.h"
#include "vision/test_images.h"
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
        options.engines = engines();
        analysisManager = MachineLearningManager::create(options, container);
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysisManager));
    }

    virtual AnalysisEngines engines() { return {analyzer, std::make_shared<test::FakeGeocoder>()}; }

    // The metadata the stand-in stored for the one image uploaded. The
    // bound only stops a hang: the application's real engines under
    // ThreadSanitizer on two busy cores took from 6 s to over 20 s.
    std::optional<nlohmann::json> storedMetadata() {
        std::string imageKey;
        const bool stored = test::eventually([&] {
            for (const auto& request : standin.server().requests()) {
                if (request.path.ends_with("!storemetadata")) {
                    imageKey = lastPathComponent(request.path.substr(0, request.path.size() - 14));
                }
            }
            return !imageKey.empty() && standin::metadataArea(standin.server())->storedMetadata(imageKey).has_value();
        }, std::chrono::seconds(120));
        if (!stored) return std::nullopt;
        return nlohmann::json::parse(*standin::metadataArea(standin.server())->storedMetadata(imageKey));
    }

    void uploadToTheGallery(const std::filesystem::path& file) {
        makeManager();
        std::optional<QueueUploadsOutcome> outcome;
        manager->queueUploads({asset(file)}, UploadDestinationWrapper::entity(gallery->objectID(), kNodeUri),
                              [&](const QueueUploadsOutcome& result) { outcome = result; });
        ASSERT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(waitUntilIdle());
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
    uploadToTheGallery(file);

    ASSERT_TRUE(standin::uploadArea(standin.server())->lastReceived("photo.jpg"));
    const auto stored = storedMetadata();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["Platform"], "iOS");
    EXPECT_EQ((*stored)["Faces"]["Faces"][0]["boundingBox"], "{{0.25, 0.5}, {0.125, 0.25}}");
    // The analysis read the uploaded file itself.
    EXPECT_EQ(analyzer->readCount(), 1);
    EXPECT_EQ(analyzer->performCount(), 1);
}

class ManualUploadWithTheApplicationsEnginesTest : public ManualUploadAnalysisTest {
protected:
    AnalysisEngines engines() override {
        std::string error;
        auto realAnalyzer = vision::makeDefaultImageAnalyzer({}, &error);
        EXPECT_TRUE(realAnalyzer) << error;
        auto geocoder = vision::makeOfflineReverseGeocoder({}, &error);
        EXPECT_TRUE(geocoder) << error;
        return {realAnalyzer, geocoder};
    }
};

TEST_F(ManualUploadWithTheApplicationsEnginesTest, ARedPhotoTakenInSantiagoIsStoredAsRedAndInSantiago) {
    const auto file = dir / "santiago.jpg";
    test::writeImage(file, cv::Mat(480, 640, CV_8UC3, cv::Scalar(20, 20, 220)), [](Exiv2::ExifData& exif) {
        exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(33.4569);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        exif["Exif.GPSInfo.GPSLongitude"] = test::gpsRationals(70.6483);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    });
    uploadToTheGallery(file);

    const auto stored = storedMetadata();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["Platform"], "iOS");
    ASSERT_TRUE(stored->contains("Labels")) << stored->dump();
    // The one colour the photo shows, with the share it covers; no tail of
    // other colours at confidences near nothing.
    const auto& tags = (*stored)["Labels"]["tags"];
    ASSERT_EQ(tags.size(), 1u) << stored->dump();
    ASSERT_TRUE(tags.contains("red")) << stored->dump();
    EXPECT_GT(tags["red"].get<double>(), 0.9);
    ASSERT_TRUE(stored->contains("Geocoding")) << stored->dump();
    EXPECT_EQ((*stored)["Geocoding"]["locality"], "Santiago");
    EXPECT_LT((*stored)["Geocoding"]["latitude"].get<double>(), 0);
    EXPECT_LT((*stored)["Geocoding"]["longitude"].get<double>(), 0);
}

// Screenshots and scans far beyond 4096 x 4096 are reduced as they are
// read, so they are analysed like any photo: their labels and their place
// reach the service. (The account here takes no TIFF uploads; the 24 MP
// TIFF is analysed by the operation itself in ml_operation_test.cpp.)
class LargePicturesWithTheApplicationsEnginesTest : public ManualUploadWithTheApplicationsEnginesTest {
protected:
    void expectAnalysedInSantiago(const std::filesystem::path& file) {
        auto tagged = Exiv2::ImageFactory::open(file.string());
        tagged->readMetadata();
        Exiv2::ExifData exif = tagged->exifData();
        exif["Exif.GPSInfo.GPSLatitude"] = test::gpsRationals(33.4569);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        exif["Exif.GPSInfo.GPSLongitude"] = test::gpsRationals(70.6483);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
        tagged->setExifData(exif);
        tagged->writeMetadata();
        uploadToTheGallery(file);

        const auto stored = storedMetadata();
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->contains("Geocoding")) << stored->dump();
        EXPECT_EQ((*stored)["Geocoding"]["locality"], "Santiago");
        ASSERT_TRUE(stored->contains("Labels")) << stored->dump();
        EXPECT_TRUE((*stored)["Labels"]["tags"].contains("red")) << stored->dump();
    }
    static constexpr test::Rgb kRed{220, 20, 20};
};

TEST_F(LargePicturesWithTheApplicationsEnginesTest, A24MegapixelPngWithAPositionIsAnalysed) {
    test::writeTwoColourPng(dir / "scan.png", 6000, 4000, kRed, kRed);
    expectAnalysedInSantiago(dir / "scan.png");
}

}  // namespace
}  // namespace tolvane
