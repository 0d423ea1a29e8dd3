// Files whose attempt failed and that wait for the next one: their folder
// is not up to date, says how many wait and why, and each tile says it
// waits and why; once the service answers again they go and the folder is
// up to date. Against the stand-in, whose gallery creation drops the
// connection while it is "down".

#include <gtest/gtest.h>

#include <atomic>

#include "autoupload/auto_upload_manager_fixture.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "uploads/upload_notifications.h"
#include "core/string_helpers.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {
namespace {

using Kind = AutoUploadWorkState::Kind;

class AutoUploadRetryWaitTest : public test::AutoUploadManagerTest {
protected:
    void serviceDown() { standin.server().setFault(rootUri + "!children", standin::Fault::resetConnection()); }
    void serviceUp() { standin.server().clearFaults(); }
    UploadStatus tileOf(const std::filesystem::path& file) {
        return manager->uploadStatus(std::make_shared<FileMediaAsset>(file, FileType::image));
    }
    AutoUploadWorkState folderState() {
        auto state = manager->workState(folders->folders().front());
        return state ? *state : AutoUploadWorkState{};
    }
};

TEST_F(AutoUploadRetryWaitTest, AnUnreachableServiceLeavesTheFolderWaitingWithTheReasonUntilItAnswers) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) files.push_back(writeFile(name, name));
    serviceDown();
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && manager->hasRetryTimer() && manager->isIdle(); },
        std::chrono::seconds(30)));

    // Nothing on its way, nothing sent: not "up to date", but waiting, and why.
    const auto waiting = folderState();
    EXPECT_EQ(waiting.kind, Kind::retrying);
    EXPECT_EQ(waiting.retryingFiles, 3);
    EXPECT_EQ(waiting.retryReason, uploadUnreachableDescription());
    EXPECT_EQ(waiting.completed, 0);
    EXPECT_EQ(waiting.total, 3);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto tile = tileOf(file);
        EXPECT_EQ(tile.kind, UploadStatus::Kind::waitingToRetry);
        EXPECT_EQ(tile.message, uploadUnreachableDescription());
    }
    EXPECT_EQ(host->received().size(), 0u);
    // Idle to a scan, yet the menu's Pause has retries to hold.
    EXPECT_TRUE(manager->hasWorkToPause());

    // A pause still reads as the pause, on the folder and on its tiles.
    manager->setPause(UploadPause::userRequested());
    EXPECT_EQ(folderState().kind, Kind::paused);
    EXPECT_EQ(tileOf(files[0]).kind, UploadStatus::Kind::paused);
    manager->setPause(std::nullopt);
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningFileCount() == 0 && manager->isIdle(); },
                                     std::chrono::seconds(30)));

    serviceUp();
    process.clock.advance(AutoUploadMediaProvider::retryDelay(2));
    mainQueue().runPending();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && manager->isIdle() && host->received().size() == 3; },
        std::chrono::seconds(30)));
    for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
    mainQueue().runPending();
    const auto done = folderState();
    EXPECT_EQ(done.kind, Kind::idle);
    EXPECT_EQ(done.retryingFiles, 0);
    EXPECT_EQ(done.completed, 3);
    EXPECT_FALSE(manager->hasWorkToPause());
    for (const auto& file : files) EXPECT_EQ(tileOf(file).kind, UploadStatus::Kind::completed) << file;
}

// The window started while the service was away: the account's folders
// were never read, so no file could go. The folders are read again after
// growing waits; the files go once the service is back a minute later, and
// meanwhile the folder (as its bar and the tray read it) says that its
// files wait for the service, never that it is up to date, and Pause
// Uploads has them to hold.
TEST_F(AutoUploadRetryWaitTest, ASiteNeverLoadedIsLoadedAgainUntilTheServiceIsBackAndTheFilesGo) {
    {
        auto context = store->mainContext();
        context->deleteObject(URIEntity::fetchOrCreate<Folder>(rootUri, true, *context));
        context->save();
    }
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) writeFile(name, name);
    std::atomic<int> failedLoads{0};
    ScopedObserver failures(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                kUserDataRefreshFailedNotification, [&](const Notification&) { ++failedLoads; }));
    const int port = standin.server().port();
    standin.server().stop();
    start();
    // The window's own refresh at the start, which the service does not answer.
    users->refreshUserData({});
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->hasSiteLoadTimer(); }, std::chrono::seconds(30)));
    ASSERT_EQ(failedLoads, 1);

    auto expectWaitingForTheService = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto state = folderState();
        EXPECT_EQ(state.kind, Kind::retrying);
        EXPECT_EQ(state.retryingFiles, 3);
        EXPECT_EQ(state.retryReason, uploadUnreachableDescription());
        EXPECT_EQ(state.total, 3);
        // The files go by themselves once the service answers: a pause is
        // what would hold them, so the menus and the tray offer it.
        EXPECT_TRUE(manager->hasWorkToPause());
    };
    expectWaitingForTheService("after the first refresh failed");
    // Tried again after 30 s, and failed again.
    process.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(mainQueue().runUntil([&] { return failedLoads == 2 && manager->hasSiteLoadTimer(); },
                                     std::chrono::seconds(30)));
    expectWaitingForTheService("after the second try");
    // The next wait is longer: nothing is tried 30 s later.
    process.clock.advance(std::chrono::seconds(30));
    mainQueue().runPending();
    EXPECT_TRUE(manager->hasSiteLoadTimer()) << "the site was loaded again after 30 s";
    EXPECT_EQ(failedLoads, 2);
    expectWaitingForTheService("a minute after the start");
    EXPECT_EQ(host->received().size(), 0u);

    // The service is back; the next try reads the folders and the files go.
    ASSERT_EQ(standin.server().start(port), port);
    process.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            if (folderState().kind == Kind::idle && host->received().size() < 3) {
                ADD_FAILURE() << "up to date before the files went";
                return true;
            }
            return host->received().size() == 3 && manager->runningFileCount() == 0 && manager->isIdle();
        },
        std::chrono::seconds(60)));
    for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
    mainQueue().runPending();
    EXPECT_EQ(folderState().kind, Kind::idle);
    EXPECT_EQ(folderState().completed, 3);
    EXPECT_FALSE(manager->hasSiteLoadTimer());
}

TEST_F(AutoUploadRetryWaitTest, AFileRetriedByHandOrAfterSignOutNoLongerWaits) {
    const auto file = writeFile("a.jpg", "a");
    serviceDown();
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && manager->hasRetryTimer() && manager->isIdle(); },
        std::chrono::seconds(30)));
    ASSERT_EQ(tileOf(file).kind, UploadStatus::Kind::waitingToRetry);

    manager->retryAsset(std::make_shared<FileMediaAsset>(file, FileType::image));
    EXPECT_NE(tileOf(file).kind, UploadStatus::Kind::waitingToRetry) << "the user's retry starts it afresh";
    EXPECT_NE(folderState().kind, Kind::retrying);

    // It fails again and waits again; then nobody is signed in.
    process.clock.advance(AutoUploadMediaProvider::retryDelay(1));
    mainQueue().runPending();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && tileOf(file).kind == UploadStatus::Kind::waitingToRetry; },
        std::chrono::seconds(30)));
    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut, nullptr);
    mainQueue().runPending();
    EXPECT_EQ(tileOf(file).kind, UploadStatus::Kind::queued) << "no wait of the account that left";
}

TEST_F(AutoUploadRetryWaitTest, TheEndOfEachScanIsSaidOnceTheFolderNoLongerReadsAsScanning) {
    // What the folder's bar and row read at the moment each scan's end is
    // said: it stays so until the next change is said.
    std::vector<Kind> readAtScanEnd;
    ScopedObserver scanEnds(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                UploadNotification::mediaProviderScanFinished, [&](const Notification&) {
                                    requireMainThread("the scan's end");
                                    readAtScanEnd.push_back(folderState().kind);
                                }));
    for (const char* name : {"a.jpg", "b.jpg"}) writeFile(name, name);
    serviceDown();
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && manager->hasRetryTimer() && manager->isIdle(); },
        std::chrono::seconds(30)));
    ASSERT_EQ(folderState().kind, Kind::retrying);

    ASSERT_FALSE(readAtScanEnd.empty());
    for (const Kind kind : readAtScanEnd) {
        EXPECT_NE(kind, Kind::scanning) << "a scan's end said while the folder still reads as scanning";
    }
    EXPECT_EQ(readAtScanEnd.back(), Kind::retrying) << "the last scan's end leaves the files waiting";
}

}  // namespace
}  // namespace tolvane
