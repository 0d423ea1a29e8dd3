// The analysis manager with the scheduler's and the queue's threads against
// the stand-in: the metadata request, the failure count and its follow-ups,
// the kill switch, cancelling, and the bound on waiting work.

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager_fixture.h"
#include "core/files/md5_digest.h"
#include "platform/quiet_memory_return.h"

namespace tolvane {
namespace {

using test::FlagSwitch;
using test::eventually;

vision::ImageProperties withPosition() {
    vision::ImageProperties properties;
    properties.gpsLatitude = 48.85;
    properties.gpsLongitude = 2.35;
    return properties;
}

class MachineLearningManagerTest : public test::AnalysisManagerTest {};

TEST_F(MachineLearningManagerTest, TheAnalysisIsStoredAsTheImagesMetadataInASignedRequest) {
    vision::AnalysisResults findings;
    findings.classification = std::vector<vision::Classification>{{"red", 0.875f}};
    analyzer->setFindings(findings);
    makeManager();
    const auto file = handOff("a.jpg", "Img1-0");
    const auto digest = md5HexDigest(file);
    ASSERT_TRUE(eventually([&] { return metadata->storedMetadata("Img1-0").has_value(); }));

    const auto requests = standin.server().requests("/api/v2/image/Img1-0!storemetadata");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].signatureValid);
    EXPECT_EQ(requests[0].oauthToken, token.key);
    const auto body = nlohmann::json::parse(*metadata->storedMetadata("Img1-0"));
    EXPECT_EQ(body["Platform"], "iOS");
    EXPECT_EQ(body["Labels"]["tags"]["red"], 0.875);
    EXPECT_TRUE(body["Labels"]["created"].is_string());

    ASSERT_TRUE(eventually([&] { return recordOf("a.jpg").isUploaded; }));
    const auto record = recordOf("a.jpg");
    EXPECT_EQ(record.imageUri, "/api/v2/image/Img1-0");
    EXPECT_EQ(record.errorCount, 0);
    ASSERT_TRUE(record.text);
    EXPECT_EQ(record.text, record.face);
    EXPECT_EQ(record.text, record.object);
    EXPECT_EQ(md5HexDigest(file), digest);  // the user's file is only read
}

TEST_F(MachineLearningManagerTest, EveryFailureBelowFourGetsExactlyOneFollowUp) {
    metadata->failNext(4, 500);
    makeManager();
    handOff("a.jpg", "Img2-0");
    ASSERT_TRUE(eventually([&] { return recordOf("a.jpg").errorCount == 4; }));
    drainIntake();
    ASSERT_TRUE(eventually([&] { return uploadsOnTheScheduler() == 0; }));
    drainIntake();
    EXPECT_EQ(metadata->attempts("Img2-0"), 4u);
    EXPECT_FALSE(metadata->storedMetadata("Img2-0"));
    EXPECT_EQ(recordOf("a.jpg").errorCount, 4);
    EXPECT_FALSE(recordOf("a.jpg").isUploaded);

    // A new upload of the file starts again from zero.
    handOff("a.jpg", "Img2-0");
    ASSERT_TRUE(eventually([&] { return recordOf("a.jpg").isUploaded; }));
    EXPECT_EQ(metadata->attempts("Img2-0"), 5u);
    EXPECT_EQ(recordOf("a.jpg").errorCount, 0);
}

TEST_F(MachineLearningManagerTest, AFollowUpThatSucceedsStoresTheSameRecord) {
    metadata->failNext(3, 500);
    makeManager();
    handOff("a.jpg", "Img3-0");
    ASSERT_TRUE(eventually([&] { return recordOf("a.jpg").isUploaded; }));
    EXPECT_EQ(metadata->attempts("Img3-0"), 4u);
    EXPECT_EQ(recordOf("a.jpg").errorCount, 3);
    const auto attempts = standin.server().requests("/api/v2/image/Img3-0!storemetadata");
    ASSERT_EQ(attempts.size(), 4u);
    for (const auto& attempt : attempts) EXPECT_EQ(attempt.body, attempts.front().body);
}

TEST_F(MachineLearningManagerTest, UnlessTheFlagIsOnNothingIsAnalysedOrSent) {
    for (auto mode : {FlagSwitch::Mode::off, FlagSwitch::Mode::absent, FlagSwitch::Mode::notABoolean,
                      FlagSwitch::Mode::unreadable}) {
        flags->mode = mode;
        makeManager();
        handOff("a.jpg", "Img4-0");
        drainIntake();
        EXPECT_EQ(manager->queuedAnalysisCount(), 0u);
        EXPECT_EQ(manager->analysisQueue().operationCount(), 0u);
        manager.reset();
    }
    EXPECT_EQ(analyzer->readCount(), 0);
    EXPECT_EQ(uploadsOnTheScheduler(), 0u);
    EXPECT_EQ(metadata->attempts("Img4-0"), 0u);
}

TEST_F(MachineLearningManagerTest, TheSwitchTurnedOffOrUnreadableCancelsWaitingUploads) {
    reachability->setConnection(ReachabilityConnection::cellular);  // metadata waits for Wi-Fi
    makeManager();
    for (auto mode : {FlagSwitch::Mode::off, FlagSwitch::Mode::unreadable}) {
        flags->mode = FlagSwitch::Mode::on;
        handOff("a.jpg", "Img5-0");
        ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0 && uploadsOnTheScheduler() == 1; }));
        flags->mode = mode;
        manager->refreshFeatureFlag();
        drainIntake();
        ASSERT_TRUE(eventually([&] { return uploadsOnTheScheduler() == 0; }));
    }
    reachability->setConnection(ReachabilityConnection::wifi);
    network->processWaitingOperations();
    drainIntake();
    EXPECT_EQ(metadata->attempts("Img5-0"), 0u);
}

TEST_F(MachineLearningManagerTest, AnIncompleteRequestOrAMissingAnalyzerDoesNothing) {
    makeManager();
    const auto file = writeFile("a.jpg");
    manager->runMachineLearning({"", "/api/v2/image/K-0", file});
    manager->runMachineLearning({"id", "", file});
    manager->runMachineLearning({"id", "/api/v2/image/K-0", {}});
    drainIntake();
    EXPECT_EQ(manager->queuedAnalysisCount(), 0u);
    EXPECT_EQ(analyzer->readCount(), 0);

    analyzer.reset();
    makeManager();
    handOff("a.jpg", "K-0");
    drainIntake();
    EXPECT_EQ(manager->queuedAnalysisCount(), 0u);
    EXPECT_EQ(uploadsOnTheScheduler(), 0u);
    EXPECT_EQ(metadata->attempts("K-0"), 0u);
}

TEST_F(MachineLearningManagerTest, CancellingMidAnalysisHoldsNoPlaceAndNewAnalysesRun) {
    analyzer->setProperties(withPosition());
    geocoder->holdRequests();
    makeManager();
    for (int i = 0; i < 5; ++i) handOff("held" + std::to_string(i) + ".jpg", "Held" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return geocoder->heldCount() == 5; }));
    EXPECT_EQ(manager->analysisQueue().runningCount(), 5u);

    flags->mode = FlagSwitch::Mode::off;
    manager->refreshFeatureFlag();
    ASSERT_TRUE(eventually([&] { return manager->analysisQueue().operationCount() == 0; }));
    // A place is given back by the analysis's completion block, which runs
    // after the finished operation has left its queue: wait for it too.
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    ASSERT_TRUE(eventually([&] { return uploadsOnTheScheduler() == 0; }));

    flags->mode = FlagSwitch::Mode::on;
    geocoder->answerAtOnce(std::vector<vision::Placemark>{vision::Placemark{}});
    for (int i = 0; i < 5; ++i) handOff("new" + std::to_string(i) + ".jpg", "New" + std::to_string(i));
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i) {
            if (!metadata->storedMetadata("New" + std::to_string(i))) return false;
        }
        return true;
    }));
    // The cancelled analyses' late places change nothing and send nothing.
    geocoder->answerHeld(std::vector<vision::Placemark>{vision::Placemark{}});
    drainIntake();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(metadata->attempts("Held" + std::to_string(i)), 0u) << i;
}

TEST_F(MachineLearningManagerTest, WaitingWorkIsBounded) {
    analyzer->setProperties(withPosition());
    geocoder->holdRequests();
    makeManager(/*maximumQueuedAnalyses=*/3);
    for (int i = 0; i < 6; ++i) handOff("f" + std::to_string(i) + ".jpg", "F" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return geocoder->heldCount() == 3; }));
    drainIntake();
    EXPECT_EQ(manager->queuedAnalysisCount(), 3u);
    EXPECT_EQ(geocoder->heldCount(), 3u);

    geocoder->answerHeld(std::vector<vision::Placemark>{});
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    geocoder->answerAtOnce(std::vector<vision::Placemark>{});
    handOff("later.jpg", "Later");  // room again
    ASSERT_TRUE(eventually([&] { return metadata->storedMetadata("Later").has_value(); }));
}

// A drain hands photos over faster than they are analysed: the analyses
// never pause, and what their threads freed would stay in their arenas until
// the engines' idle time. Each ended analysis reports to the memory return.
TEST_F(MachineLearningManagerTest, EachEndedAnalysisHandsWhatItFreedToTheMemoryReturn) {
    using namespace std::chrono_literals;
    ManualClock clock;
    int returns = 0;
    QuietMemoryReturn memory(mainQueue(), 2s, [&] { ++returns; }, clock);
    setQuietMemoryReturnForTesting(&memory);
    struct Restore {
        ~Restore() { setQuietMemoryReturnForTesting(nullptr); }
    } restore;
    makeManager();
    for (int i = 0; i < 3; ++i) handOff("m" + std::to_string(i) + ".jpg", "Mem" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    clock.advance(2s);
    mainQueue().runPending();
    EXPECT_EQ(returns, 1) << "the analyses' ends were not reported";
}

TEST_F(MachineLearningManagerTest, AFileChangedBeforeItsAnalysisFailsAloneAndTheQueueGoesOn) {
    analyzer->setProperties(withPosition());
    geocoder->holdRequests();
    makeManager();
    for (int i = 0; i < 5; ++i) handOff("busy" + std::to_string(i) + ".jpg", "Busy" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return geocoder->heldCount() == 5; }));
    const auto changed = handOff("changed.jpg", "Changed");
    drainIntake();
    std::ofstream(changed, std::ios::app) << "edited after its upload";

    geocoder->answerAtOnce(std::vector<vision::Placemark>{});
    geocoder->answerHeld(std::vector<vision::Placemark>{});
    ASSERT_TRUE(eventually([&] { return recordOf("changed.jpg").errorCount == 1; }));
    for (int i = 0; i < 5; ++i) {
        const auto key = "Busy" + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return metadata->storedMetadata(key).has_value(); })) << key;
    }
    drainIntake();
    EXPECT_EQ(metadata->attempts("Changed"), 0u);
    EXPECT_FALSE(recordOf("changed.jpg").isUploaded);
}

}  // namespace
}  // namespace tolvane
