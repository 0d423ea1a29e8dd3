// The analysis gives way to the uploads it follows: a hand-off while it is
// switched off costs nothing, its records reach the store in a few saves
// (each one merged by every other context, the window's among them), and
// its metadata requests take the scheduler's places only after the file
// uploads ready with them.

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <mutex>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "analysis/analysis_manager_fixture.h"
#include "platform/background_priority.h"
#include "transport/network/scheduled_test_operation.h"

namespace tolvane {
namespace {

using test::FlagSwitch;
using test::eventually;

class AnalysisGivesWayTest : public test::AnalysisManagerTest {
protected:
    // Counts the saves of other contexts, as the window's context sees them.
    struct SaveCounter {
        explicit SaveCounter(DataManager& store) : context(store.newPrivateContext()) {
            context->performAndWait([&] { context->addMergeObserver([this](const ContextDidSave&) { ++saves; }); });
        }
        int seen() {
            context->performAndWait([] {});
            return saves.load();
        }
        std::shared_ptr<TNManagedObjectContext> context;
        std::atomic<int> saves{0};
    };

    std::size_t uploadedRecords() {
        auto reader = store->newPrivateContext();
        return reader->performAndWait([&] {
            FetchRequest request(MachineLearningEntity::entityDescription());
            request.whereBool(MachineLearningEntity::Attribute::isUploaded, true);
            return reader->count(request);
        });
    }
};

// A drain hands a photo over with every file it sends: no analysis takes
// the processors from its uploads until the hand-offs have been quiet for
// the wait, and then every one is analysed.
TEST_F(AnalysisGivesWayTest, AnalysesWaitUntilTheHandOffsHaveBeenQuiet) {
    using namespace std::chrono_literals;
    makeManager(&manualClock, 2s);
    for (int i = 0; i < 3; ++i) handOff("q" + std::to_string(i) + ".jpg", "Quiet" + std::to_string(i));
    drainIntake();
    manualClock.advance(1500ms);
    handOff("q3.jpg", "Quiet3");  // the drain goes on: the wait starts again
    manualClock.advance(1s);
    drainIntake();
    EXPECT_EQ(analyzer->performCount(), 0) << "an analysis started while photos were still handed over";
    EXPECT_EQ(manager->waitingAnalysisCount(), 4u);

    manualClock.advance(1s);
    EXPECT_TRUE(eventually([&] { return analyzer->performCount() == 4; }));
    EXPECT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
}

// Switched off, a drain's hand-offs are turned away where they are made:
// nothing is queued, and the flag (a file or the service) is not read again
// per photo. Once the reading is old, a hand-off is taken and the flag read
// afresh, so an analysis switched back on is not missed for long.
TEST_F(AnalysisGivesWayTest, SwitchedOffAHandOffCostsNothingUntilTheReadingIsOld) {
    flags->mode = FlagSwitch::Mode::off;
    makeManager(&manualClock);
    drainIntake();
    const int readsAtStart = flags->reads.load();
    ASSERT_GE(readsAtStart, 1);
    container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(manager));

    constexpr int kHandOffs = 1000;
    for (int i = 0; i < kHandOffs; ++i) handOff("a.jpg", "Off" + std::to_string(i));
    drainIntake();
    EXPECT_EQ(flags->reads.load(), readsAtStart) << "the flag was read again per hand-off";
    EXPECT_EQ(manager->turnedAwayCount(), static_cast<std::size_t>(kHandOffs));
    EXPECT_EQ(manager->queuedAnalysisCount(), 0u);
    EXPECT_FALSE(manager->wantsImages());
    EXPECT_FALSE(wantsImageAnalysis(container)) << "a caller would build its request for nothing";

    flags->mode = FlagSwitch::Mode::on;
    manualClock.advance(MachineLearningManager::kFlagReadLifetime);
    EXPECT_TRUE(wantsImageAnalysis(container));
    handOffForImageAnalysis(container, {"id-a.jpg", "/api/v2/image/Again-0", dir / "a.jpg"});
    ASSERT_TRUE(eventually([&] { return metadata->storedMetadata("Again-0").has_value(); }));
    EXPECT_EQ(flags->reads.load(), readsAtStart + 1);
    EXPECT_EQ(analyzer->performCount(), 1);
    for (int i = 0; i < kHandOffs; ++i) EXPECT_EQ(metadata->attempts("Off" + std::to_string(i)), 0u) << i;
}

// Every acceptance is recorded, in a few saves: a handful and a drain's ten
// thousand alike, each written once and uploaded.
TEST_F(AnalysisGivesWayTest, AcceptancesAreAllRecordedInBatchedSaves) {
    for (const int accepted : {10, 10'000}) {
        SCOPED_TRACE(accepted);
        const std::size_t before = uploadedRecords();
        const std::string prefix = "r" + std::to_string(accepted) + "-";
        makeManager(&manualClock);
        drainIntake();  // the start's flag check holds the manager while it runs
        SaveCounter counter(*store);
        for (int i = 0; i < accepted; ++i) {
            manager->recordEntry("id-" + prefix + std::to_string(i), "/api/v2/image/B" + std::to_string(i));
        }
        manualClock.advance(MachineLearningManager::kRecordDelay);
        manager->context()->performAndWait([] {});

        EXPECT_EQ(uploadedRecords(), before + static_cast<std::size_t>(accepted));
        const auto last = recordOf(prefix + std::to_string(accepted - 1));
        EXPECT_TRUE(last.isUploaded);
        EXPECT_EQ(last.imageUri, "/api/v2/image/B" + std::to_string(accepted - 1));
        ASSERT_TRUE(last.text);
        EXPECT_EQ(last.text, last.face);
        const int saves = counter.seen();
        EXPECT_GE(saves, 1);
        EXPECT_LE(saves, accepted / static_cast<int>(MachineLearningManager::kRecordBatch) + 1)
            << "records are saved one by one";
        manager.reset();
        EXPECT_EQ(uploadedRecords(), before + static_cast<std::size_t>(accepted)) << "a record was written twice";
    }
}

// The analyses run on threads that yield to the uploads and the window:
// nice 10 or lower and the batch policy, as the kernel reports them, while
// the thread that handed the photos over keeps its own.
TEST_F(AnalysisGivesWayTest, AnalysesRunOnThreadsLoweredToUtility) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // nice, policy
    analyzer->setDuringPerform([&](const std::filesystem::path&) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        std::lock_guard lock(mutex);
        seen.emplace_back(errno == 0 ? nice : -100, ::sched_getscheduler(::gettid()));
    });
    const int callerNice = thisThreadNice();
    const int callerPolicy = ::sched_getscheduler(::gettid());
    makeManager();
    for (int i = 0; i < 8; ++i) handOff("u" + std::to_string(i) + ".jpg", "Utility" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    analyzer->setDuringPerform({});
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 8u);
    for (const auto& [nice, policy] : seen) {
        EXPECT_GE(nice, kUtilityNice);
        EXPECT_TRUE(policy == SCHED_BATCH || policy == SCHED_IDLE) << policy;
    }
    EXPECT_EQ(thisThreadNice(), callerNice);
    EXPECT_EQ(::sched_getscheduler(::gettid()), callerPolicy);
}

// A record still waiting for its batch is written when the manager goes.
TEST_F(AnalysisGivesWayTest, AcceptancesWaitingForTheirBatchAreWrittenAtTheEnd) {
    makeManager(&manualClock);
    drainIntake();  // the start's flag check holds the manager while it runs
    manager->recordEntry("id-last.jpg", "/api/v2/image/Last-0");
    EXPECT_FALSE(recordOf("last.jpg").exists);
    manager.reset();
    EXPECT_TRUE(recordOf("last.jpg").isUploaded);
}

// With the scheduler's four places taken, a metadata request ready before a
// file upload still waits for it: the place that comes free goes to the file.
TEST_F(AnalysisGivesWayTest, AMetadataRequestWaitsBehindAFileUploadForThePlaceThatComesFree) {
    reachability->setConnection(ReachabilityConnection::wifi);
    std::vector<std::shared_ptr<test::ScheduledOperation>> busy;
    for (std::size_t i = 0; i < NetworkManager::maxConcurrentOperations; ++i) {
        busy.push_back(test::ScheduledOperation::make("FileUploadOperation"));
        network->addOperation(busy.back());
    }
    ASSERT_TRUE(eventually([&] {
        return std::all_of(busy.begin(), busy.end(), [](const auto& operation) { return operation->isExecuting(); });
    }));

    makeManager();
    handOff("a.jpg", "Wait-0");
    ASSERT_TRUE(eventually([&] { return manager->queuedAnalysisCount() == 0; }));
    const auto waiting = network->operationsOfType<MLMetadataUploadOperation>(MLMetadataUploadOperation::kIdentifier);
    ASSERT_EQ(waiting.size(), 1u);
    ASSERT_TRUE(eventually([&] { return waiting.front()->isReady(); }));

    auto file = test::ScheduledOperation::make("FileUploadOperation");
    network->addOperation(file);
    // An addition runs on the scheduler's serial executor and submits its
    // pass from there: the first look-up waits for the addition, the second
    // for the pass that puts the file upload on the queue.
    ASSERT_EQ(network->operationsWithIdentifier("FileUploadOperation").size(), 5u);
    network->operationsWithIdentifier("FileUploadOperation");
    busy.front()->complete();
    ASSERT_TRUE(eventually([&] { return file->isExecuting(); })) << "the file upload did not get the free place";
    EXPECT_FALSE(waiting.front()->isExecuting() || waiting.front()->isFinished());
    EXPECT_EQ(metadata->attempts("Wait-0"), 0u);

    busy[1]->complete();
    EXPECT_TRUE(eventually([&] { return metadata->storedMetadata("Wait-0").has_value(); }));
    for (std::size_t i = 2; i < busy.size(); ++i) busy[i]->complete();
    file->complete();
}

}  // namespace
}  // namespace tolvane
