// The upload queue over the in-process background session, against the
// stand-in's upload host: three at a time, pause, retries, cancel, and what
// the accounting and notifications say.

#include <gtest/gtest.h>

#include "transport/queue/uploading_test_items.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Status = TQUploadingItemStatus;
using test::TestItem;

// Polls every 2 ms until `done` is true. It returns false once the deadline has passed. `done` is
// checked before the deadline, so a condition met just at the deadline still passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Collects the queue's progress notifications as the main queue delivers them.
class ProgressRecorder {
public:
    // Subscribes to the default notification center for total-progress and state-change notices.
    // The `ScopedObserver` members hold the subscriptions for the recorder's lifetime. Nothing is
    // recorded until the main queue delivers what was posted.
    ProgressRecorder()
        : observer_(NotificationCenter::defaultCenter(),
                    NotificationCenter::defaultCenter().addObserver(
                        uploadingTotalProgressNotification,
                        [this](const Notification& notification) { infos.push_back(ProgressInfo::from(notification)); })),
          stateObserver_(NotificationCenter::defaultCenter(),
                         NotificationCenter::defaultCenter().addObserver(uploadingStateChangedNotification,
                                                                         [this](const Notification&) { ++stateChanges; })) {}
    // `ProgressInfo::from` may yield an empty pointer, so tests check an entry before reading it.
    std::vector<std::shared_ptr<const ProgressInfo>> infos;
    int stateChanges = 0;

private:
    ScopedObserver observer_;
    ScopedObserver stateObserver_;
};

class TQUploadingTest : public test::QueueStandinTest {
protected:
    // Runs the queue's pending work and the notifications it posted.
    void settle() {
        queue->progressSnapshot();  // a read waits for the blocks before it
        // Runs the notifications the queue posted to the main queue, on the test's thread.
        mainQueue().runPending();
    }
};

// Items hold in preparation until released. With three places, the first three prepare and the
// last two wait in the order they were added.
TEST_F(TQUploadingTest, FiveItemsStartThreeAndTheRestFollowAsPlacesFree) {
    std::vector<std::shared_ptr<TestItem>> items;
    for (int i = 1; i <= 5; ++i) items.push_back(makeItem("item" + std::to_string(i), TestItem::Prepare::hold));
    queue->add(asItems(items));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(items[i]->waitForPrepare(1));
    EXPECT_EQ(queue->uploadsInProgress(), (std::set<std::string>{"item1", "item2", "item3"}));
    EXPECT_EQ(queue->waitingIdentifiers(), (std::vector<std::string>{"item4", "item5"}));
    // The fourth is not even prepared while all three places are taken.
    EXPECT_EQ(items[3]->prepareCalls(), 0);

    items[0]->release();
    ASSERT_TRUE(items[0]->waitForStatus(Status::success));
    // The first one's end gives the fourth its place, in order.
    ASSERT_TRUE(items[3]->waitForPrepare(1));
    // Only one place has freed, so the fifth still waits.
    EXPECT_EQ(items[4]->prepareCalls(), 0);
    // Each remaining item is released only after it has been prepared. The fifth gets a place when
    // one of the second to fourth ends.
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(items[i]->waitForPrepare(1)) << i;
        items[i]->release();
    }
    for (const auto& item : items) ASSERT_TRUE(item->waitForStatus(Status::success)) << item->uploadIdentifier();
    EXPECT_EQ(area->received().size(), 5u);
    // A successful item's message begins with its album path followed by "/image/".
    EXPECT_TRUE(items[0]->message()->starts_with("/api/v2/album/Q1/image/"));
    auto received = area->lastReceived("item1.jpg");
    ASSERT_TRUE(received);
    // The host received the whole file.
    EXPECT_EQ(received->byteCount, static_cast<std::uint64_t>(items[0]->fileSize()));
    ASSERT_TRUE(eventually([&] { return queue->uploadsInProgress().empty(); }));
    // With all done, total progress reads 1, and the queue no longer reports uploading.
    EXPECT_FLOAT_EQ(queue->totalProgress(), 1.0f);
    EXPECT_FALSE(queue->isUploading());
}

TEST_F(TQUploadingTest, PauseHoldsTheSessionsWorkAndResumeLetsItGo) {
    queue->setPaused(true);
    EXPECT_TRUE(queue->paused());
    std::vector<std::shared_ptr<TestItem>> items;
    for (int i = 1; i <= 5; ++i) items.push_back(makeItem("paused" + std::to_string(i)));
    queue->add(asItems(items));
    // Prepared and handed over, but held: nothing reaches the host.
    auto coordinator = queue->coordinator();
    // Paused, the queue still prepares three items and hands them to the coordinator. The
    // coordinator holds them suspended and sends nothing.
    ASSERT_TRUE(eventually([&] { return coordinator->numberOfUploadsInProgress() == 3; }));
    EXPECT_EQ(coordinator->state(), TQUploadSessionCoordinator::State::suspended);
    EXPECT_TRUE(area->received().empty());
    // The held items stay in preparing, and the fourth has not been prepared, as all three places
    // are in use.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]->status(), Status::preparing);
    EXPECT_EQ(items[3]->prepareCalls(), 0);

    // Unpausing resumes the coordinator, and all five go through.
    queue->setPaused(false);
    for (const auto& item : items) ASSERT_TRUE(item->waitForStatus(Status::success)) << item->uploadIdentifier();
    EXPECT_EQ(area->received().size(), 5u);
    EXPECT_EQ(coordinator->state(), TQUploadSessionCoordinator::State::active);
}

TEST_F(TQUploadingTest, AMissingFileFailsAfterTwoRetries) {
    // Built directly because its path names a file that does not exist. It is added to the
    // provider and to `made` by hand, as `makeItem` would do.
    auto item = std::make_shared<TestItem>("gone", "/api/v2/album/Q1", (files / "no-such-file.jpg").string(), 500);
    provider->add(item);
    made.push_back(item);
    queue->add({item});
    ASSERT_TRUE(item->waitForStatus(Status::error));
    EXPECT_EQ(item->message(), "Upload file missing.");
    EXPECT_EQ(item->prepareCalls(), 3);  // the first try and two retries
    // The retry count ends at the queue's maximum.
    EXPECT_EQ(queue->retryCount("gone"), TQUploading::kMaximumRetries);
    auto history = item->history();
    EXPECT_EQ(std::count(history.begin(), history.end(), Status::uploadRetryingOnce), 1);
    EXPECT_EQ(std::count(history.begin(), history.end(), Status::uploadRetryingTwice), 1);
    ASSERT_TRUE(eventually([&] { return queue->uploadsInProgress().empty(); }));
    auto accounting = queue->progressSnapshot();
    // None of the 500 expected bytes count as sent.
    EXPECT_EQ(accounting.completed.at("gone"), (UploadProgressRecord{0, 500}));
}

TEST_F(TQUploadingTest, ACancelledWaitingItemTakesNoPlace) {
    std::vector<std::shared_ptr<TestItem>> items;
    for (int i = 1; i <= 5; ++i) items.push_back(makeItem("wait" + std::to_string(i), TestItem::Prepare::hold));
    queue->add(asItems(items));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(items[i]->waitForPrepare(1));
    // The cancel callback and the canceled status come after `settle`, but the item keeps its spot
    // in the waiting list.
    bool cancelled = false;
    queue->cancel("wait4", [&] { cancelled = true; });
    settle();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(items[3]->status(), Status::canceled);  // at once
    EXPECT_EQ(queue->waitingIdentifiers(), (std::vector<std::string>{"wait4", "wait5"}));  // still in line

    // Freeing one place shows the cancelled item is passed over: the fifth is prepared, and the
    // fourth never is.
    items[0]->release();
    // The cancelled one is passed over: the fifth gets the free place.
    ASSERT_TRUE(items[4]->waitForPrepare(1));
    EXPECT_EQ(items[3]->prepareCalls(), 0);
    EXPECT_FALSE(queue->uploadsInProgress().contains("wait4"));
    EXPECT_FALSE(queue->progressSnapshot().processing.contains("wait4"));
    for (int i : {1, 2, 4}) items[i]->release();
    for (int i : {0, 1, 2, 4}) ASSERT_TRUE(items[i]->waitForStatus(Status::success));
    // The host never received the cancelled item's file.
    EXPECT_FALSE(area->lastReceived("wait4.jpg"));
}

TEST_F(TQUploadingTest, OperationsThatEndWithoutATaskGiveTheirPlacesBack) {
    // No gallery: the upload request cannot be built, so each operation ends
    // without a session task.
    std::vector<std::shared_ptr<TestItem>> items;
    // The three broken items take all three places first. The two fine ones can only succeed if
    // each broken one gives its place back.
    for (int i = 1; i <= 3; ++i) items.push_back(makeItem("broken" + std::to_string(i), TestItem::Prepare::succeed, ""));
    for (int i = 1; i <= 2; ++i) items.push_back(makeItem("fine" + std::to_string(i)));
    queue->add(asItems(items));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(items[i]->waitForStatus(Status::error)) << i;
    for (int i = 3; i < 5; ++i) ASSERT_TRUE(items[i]->waitForStatus(Status::success)) << i;
    ASSERT_TRUE(eventually([&] { return queue->uploadsInProgress().empty(); }));
}

TEST_F(TQUploadingTest, ASuccessWithoutAlbumImageIsReportedAsTheErrorItIs) {
    auto item = makeItem("unverified", TestItem::Prepare::hold);
    queue->add({item});
    ASSERT_TRUE(item->waitForPrepare(1));
    // The recorder is created after preparation, so it catches only what this reply causes.
    ProgressRecorder recorder;
    UploadResponse reply;
    reply.status = UploadResponse::Status::success;
    reply.imageUri = "/api/v2/image/X-0";  // but no album image
    // Delivers a success reply directly, as the session would. It has an image URI but no album
    // image.
    queue->uploadDidComplete(item, reply);
    settle();
    EXPECT_EQ(item->status(), Status::error);
    EXPECT_EQ(item->message(), "Couldn't Verify Upload");
    auto accounting = queue->progressSnapshot();
    // A failed verification counts no bytes as sent out of the file's size, and adds nothing to
    // the total completed.
    EXPECT_EQ(accounting.completed.at("unverified"), (UploadProgressRecord{0, item->fileSize()}));
    EXPECT_EQ(accounting.totalCompleted, 0);
    ASSERT_FALSE(recorder.infos.empty());
    ASSERT_TRUE(recorder.infos.back());
    EXPECT_EQ(recorder.infos.back()->itemStatus, Status::error);
    // The last notification reports the error with item progress 0.
    EXPECT_FLOAT_EQ(recorder.infos.back()->itemProgress, 0.0f);
}

TEST_F(TQUploadingTest, ItemsThatArriveFinishedAreAccountedButNotQueued) {
    struct Case {
        Status status;
        float itemProgress;
        bool bytesInProcessing;
        std::int64_t totalExpected;
    };
    // A success arrives at full progress with its bytes expected. An error-pending item keeps its
    // bytes in processing. A duplicate-pending one adds no expected bytes at all.
    const std::vector<Case> cases{
        {Status::success, 1.0f, false, 700},
        {Status::errorPending, 0.0f, true, 700},
        {Status::duplicatePending, 0.0f, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.status));
        // A new queue for each case, with the fixture's provider and network manager, so cases do
        // not see each other's accounting.
        auto fresh = TQUploading::make();
        fresh->configure(provider, networkManager);
        auto item = std::make_shared<TestItem>("arrived", "/api/v2/album/Q1", std::nullopt, 700,
                                               TestItem::Prepare::succeed, c.status);
        ProgressRecorder recorder;
        fresh->add({item, item});  // the same identifier twice: accounted once
        // The read waits for the adds to be handled before the main queue runs what they posted.
        fresh->progressSnapshot();
        mainQueue().runPending();
        // One notification, even though the item was added twice.
        ASSERT_EQ(recorder.infos.size(), 1u);
        EXPECT_FLOAT_EQ(recorder.infos[0]->itemProgress, c.itemProgress);
        EXPECT_TRUE(fresh->waitingIdentifiers().empty());
        // An item that arrives finished is never prepared or queued.
        EXPECT_EQ(item->prepareCalls(), 0);
        auto accounting = fresh->progressSnapshot();
        EXPECT_EQ(accounting.processing.contains("arrived"), c.bytesInProcessing);
        EXPECT_EQ(accounting.totalExpected, c.totalExpected);
    }
}

TEST_F(TQUploadingTest, ProgressNeverReadsWholeBeforeTheReply) {
    auto item = makeItem("progress", TestItem::Prepare::hold);
    queue->add({item});
    ASSERT_TRUE(item->waitForPrepare(1));
    // Settles before the recorder exists, so notices from adding and preparing are not counted.
    settle();
    ProgressRecorder recorder;
    queue->uploadDidProgress(item, 0, item->fileSize());
    settle();
    // A report of zero bytes sends no notification.
    EXPECT_TRUE(recorder.infos.empty());  // nothing sent: nothing told
    queue->uploadDidProgress(item, item->fileSize() / 2, item->fileSize());
    queue->uploadDidProgress(item, item->fileSize(), item->fileSize());
    settle();
    ASSERT_EQ(recorder.infos.size(), 2u);
    EXPECT_FLOAT_EQ(recorder.infos[0]->itemProgress, 0.5f);
    // All bytes sent still reads 0.99, with status uploading, because no reply has come yet.
    EXPECT_FLOAT_EQ(recorder.infos[1]->itemProgress, 0.99f);
    EXPECT_EQ(recorder.infos[1]->itemStatus, Status::uploading);
    // The test expects two state-change notices across these reports.
    EXPECT_EQ(recorder.stateChanges, 2);
}

TEST_F(TQUploadingTest, CancelAllOfOneGalleryLeavesTheOthersAndThePauseAsItWas) {
    auto here = makeItem("here", TestItem::Prepare::hold, "/api/v2/album/HERE");
    auto there = makeItem("there", TestItem::Prepare::hold, "/api/v2/album/THERE");
    queue->add({here, there});
    ASSERT_TRUE(here->waitForPrepare(1));
    ASSERT_TRUE(there->waitForPrepare(1));
    ProgressRecorder recorder;
    // Cancels only the items whose destination is this album. The queue is paused around the
    // cancels and left unpaused as before.
    queue->cancelAll(std::string("/api/v2/album/HERE"));
    settle();
    EXPECT_EQ(here->status(), Status::canceled);
    EXPECT_EQ(there->status(), Status::preparing);
    EXPECT_FALSE(queue->paused());
    // At least three state changes: the pause, the resume, and the end of the cancels.
    EXPECT_GE(recorder.stateChanges, 3);  // pause, resume, and the end of the cancels
    there->release();
    ASSERT_TRUE(there->waitForStatus(Status::success));
}

TEST_F(TQUploadingTest, PreparationFailuresFollowTheRetryBudget) {
    auto lost = makeItem("lost", TestItem::Prepare::entityNotInMemory);
    auto broken = makeItem("broken", TestItem::Prepare::fail);
    queue->add({lost, broken});
    // A plain preparation failure errors on the first call with the message "nil" and no retries.
    ASSERT_TRUE(broken->waitForStatus(Status::error));
    EXPECT_EQ(broken->message(), "nil");
    EXPECT_EQ(broken->prepareCalls(), 1);
    ASSERT_TRUE(eventually([&] { return lost->status() == Status::error && queue->uploadsInProgress().empty(); }));
    // An entity that is not in memory is retried until the budget ends, which makes three
    // preparation calls.
    EXPECT_EQ(lost->prepareCalls(), 3);
    EXPECT_TRUE(queue->waitingIdentifiers().empty());
}

TEST_F(TQUploadingTest, RemovingForgetsTheItemAndItsBytes) {
    auto item = makeItem("removed");
    queue->add({item});
    ASSERT_TRUE(item->waitForStatus(Status::success));
    ASSERT_TRUE(eventually([&] { return queue->uploadsInProgress().empty(); }));
    EXPECT_TRUE(queue->hasUploads());
    // A finished item still counts as an upload, with its file size expected.
    EXPECT_EQ(queue->progressSnapshot().totalExpected, item->fileSize());
    queue->remove("removed");
    EXPECT_FALSE(queue->hasUploads());
    EXPECT_EQ(queue->progressSnapshot().totalExpected, 0);
    // Removing or cancelling an unknown identifier changes nothing. The cancel callback is still
    // called once the queue's work has run.
    queue->remove("never-known");  // changes nothing
    bool called = false;
    queue->cancel("never-known", [&] { called = true; });
    settle();
    EXPECT_TRUE(called);
}

TEST_F(TQUploadingTest, TheBackgroundCompletionHandlerIsKeptUntilTheSessionSaysItIsDone) {
    int calls = 0;
    queue->setBackgroundCompletionHandler([&] { ++calls; });
    auto session = queue->coordinator()->sessionManager();
    // The handler is passed on to the session manager and kept there.
    EXPECT_TRUE(session->backgroundCompletionHandler());
    session->didFinishEventsForBackgroundSession();
    session->didFinishEventsForBackgroundSession();
    // Two finish events call the handler only once, so it is not kept after its call.
    EXPECT_EQ(calls, 1);
    // A session of this process finds nothing from an earlier one.
    EXPECT_EQ(session->uploadTaskCount(), 0u);
}

}  // namespace
}  // namespace tolvane
