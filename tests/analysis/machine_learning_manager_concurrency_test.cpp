// The analysis manager with the scheduler's and the queue's threads against
// the stand-in: the metadata request, the failure count and its follow-ups,
// the kill switch, cancelling, and the bound on waiting work.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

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
        manager->refreshFeatureFlag();  // as the application's activation does
        drainIntake();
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
    manager->refreshFeatureFlag();  // as the application's activation does
    drainIntake();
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

// A drain hands over photos far faster than they are analysed: every one
// waits its turn, in order, at a few hundred bytes, and only the analyses
// under way have operations. Each analysis is held inside its picture's
// analysis until the test lets its round go, so the queue's five show which
// files run together: they must be the next five handed over. (Each round
// is cancelled before it goes on: the point is the queue, not ten thousand
// metadata requests and records.)
TEST_F(MachineLearningManagerTest, TenThousandHandOffsAreAllAnalysedInOrderAtAFewHundredBytesEach) {
    constexpr std::size_t kFiles = 10'000;
    constexpr std::size_t kWidth = MachineLearningManager::kAnalysisQueueWidth;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> analysed;
    std::size_t released = 0;
    int inside = 0;
    analyzer->setDuringPerform([&](const std::filesystem::path& file) {
        std::unique_lock lock(mutex);
        ++inside;
        analysed.push_back(file.filename().string());
        const std::size_t turn = analysed.size();
        changed.notify_all();
        changed.wait(lock, [&] { return released >= turn; });
        --inside;
        changed.notify_all();
    });
    struct Release {
        ~Release() {
            analyzer->setDuringPerform({});
            std::unique_lock lock(mutex);
            released = std::numeric_limits<std::size_t>::max();
            changed.notify_all();
            changed.wait(lock, [&] { return inside == 0; });
        }
        std::shared_ptr<test::FakeAnalyzer>& analyzer;
        std::mutex& mutex;
        std::condition_variable& changed;
        std::size_t& released;
        int& inside;
    } release{analyzer, mutex, changed, released, inside};
    makeManager();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        handOff(names.back(), "P" + std::to_string(i));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return analysed.size() == kWidth; }));
    }
    drainIntake();
    EXPECT_EQ(manager->queuedAnalysisCount(), kFiles) << "hand-offs were dropped";
    EXPECT_GE(manager->waitingAnalysisCount(), kFiles - MachineLearningManager::kAdmittedAnalyses);
    // Each waiting hand-off holds its three texts (here about 100 bytes)
    // and a small entry, not an operation with its results and bytes.
    EXPECT_LE(manager->waitingAnalysisBytes(), manager->waitingAnalysisCount() * 256);
    EXPECT_LE(manager->analysisQueue().operationCount(), MachineLearningManager::kAdmittedAnalyses);
    EXPECT_LE(uploadsOnTheScheduler(), MachineLearningManager::kAdmittedAnalyses);

    for (std::size_t from = 0; from < kFiles; from += kWidth) {
        const std::size_t to = std::min(kFiles, from + kWidth);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return analysed.size() >= to; }))
            << "the analyses stopped after " << analysed.size();
        ASSERT_EQ(analysed.size(), to) << "more than the queue's width ran at once";
        std::vector<std::string> together(analysed.begin() + static_cast<long>(from), analysed.end());
        std::vector<std::string> expected(names.begin() + static_cast<long>(from),
                                          names.begin() + static_cast<long>(to));
        std::sort(together.begin(), together.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(together, expected) << "analysed out of turn from " << from;
        for (const auto& operation : manager->analysisQueue().operations()) {
            if (operation->isExecuting()) operation->cancel();
        }
        released = to;
        changed.notify_all();
    }
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(manager->waitingAnalysisBytes(), 0u);
    EXPECT_EQ(analyzer->performCount(), static_cast<int>(kFiles));
}

// The waiting hand-offs live in memory as the analysis queue does: a quit
// forgets them (no record, nothing sent), even one handed over while the
// quit drops the manager, and a new start does not take them up.
TEST_F(MachineLearningManagerTest, AQuitForgetsTheWaitingHandOffsAndANewStartDoesNotTakeThemUp) {
    constexpr int kFiles = 300;
    analyzer->setProperties(withPosition());
    geocoder->holdRequests();
    makeManager();
    for (int i = 0; i < kFiles; ++i) writeFile("q" + std::to_string(i) + ".jpg");
    for (int i = 0; i < kFiles / 2; ++i) handOff("q" + std::to_string(i) + ".jpg", "Q" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return geocoder->heldCount() == MachineLearningManager::kAnalysisQueueWidth; }));

    // An upload thread still hands over while the window's quit lets the
    // manager go; its own reference is the last.
    std::atomic<bool> started{false};
    std::thread uploader([&, last = manager] () mutable {
        started = true;
        for (int i = kFiles / 2; i < kFiles; ++i) {
            last->runMachineLearning({"id-q" + std::to_string(i) + ".jpg", "/api/v2/image/Q" + std::to_string(i),
                                      dir / ("q" + std::to_string(i) + ".jpg")});
        }
        last.reset();
    });
    while (!started) std::this_thread::yield();
    manager.reset();
    uploader.join();
    geocoder->answerAtOnce(std::vector<vision::Placemark>{});
    geocoder->answerHeld(std::vector<vision::Placemark>{});
    network->processWaitingOperations();
    mainQueue().runPending();

    EXPECT_LE(analyzer->performCount(), static_cast<int>(MachineLearningManager::kAdmittedAnalyses))
        << "the quit analysed hand-offs that were still waiting";
    int recorded = 0;
    for (int i = 0; i < kFiles; ++i) {
        recorded += recordOf("q" + std::to_string(i) + ".jpg").exists ? 1 : 0;
        EXPECT_EQ(metadata->attempts("Q" + std::to_string(i)), 0u) << i;
    }
    EXPECT_EQ(recorded, 0) << "a forgotten hand-off left a record";

    // The next start: nothing of them is queued again; new hand-offs run.
    const int performed = analyzer->performCount();
    makeManager();
    drainIntake();
    EXPECT_EQ(manager->queuedAnalysisCount(), 0u);
    handOff("after.jpg", "After");
    ASSERT_TRUE(eventually([&] { return metadata->storedMetadata("After").has_value(); }));
    drainIntake();
    EXPECT_EQ(analyzer->performCount(), performed + 1);
}

// The end of a drain: once the last analysis has ended, what the analyses
// freed goes back at once and once, not when a quiet time or the longest
// wait has passed (the memory may be looked at before then).
TEST_F(MachineLearningManagerTest, WhenTheQueueEmptiesTheFreedMemoryGoesBackAtOnceAndOnce) {
    using namespace std::chrono_literals;
    ManualClock clock;
    int returns = 0;
    QuietMemoryReturn memory(mainQueue(), 2s, [&] { ++returns; }, clock, 10s);
    setQuietMemoryReturnForTesting(&memory);
    struct Restore {
        ~Restore() { setQuietMemoryReturnForTesting(nullptr); }
    } restore;
    analyzer->setProperties(withPosition());
    geocoder->holdRequests();
    makeManager();
    for (int i = 0; i < 30; ++i) handOff("d" + std::to_string(i) + ".jpg", "Drain" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return geocoder->heldCount() == MachineLearningManager::kAnalysisQueueWidth; }));
    geocoder->answerAtOnce(std::vector<vision::Placemark>{});
    geocoder->answerHeld(std::vector<vision::Placemark>{});
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return returns == 1; }, 10s)) << "the clock never moved: no alarm could give back";
    clock.advance(1h);
    mainQueue().runPending();
    EXPECT_EQ(returns, 1) << "given back more than once for one drain";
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
