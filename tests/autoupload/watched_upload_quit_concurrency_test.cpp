// Quit while watched files are on their way: every transfer is stopped at
// once and each file's record is settled before the process ends. A file
// none of whose body went is simply not sent yet and goes first thing at the
// next start; one whose body went may still land, so it is held back until
// its late copy no longer can, and its duplicate check then finds it.

#include <gtest/gtest.h>

#include <map>

#include "api/duplicates/detect_duplicate_file_operation.h"
#include "api/nodes/create_node_operation.h"
#include "autoupload/auto_upload_manager_fixture.h"
#include "transport/upload/file_upload_operation.h"
#include "uploads/in_flight.h"

namespace tolvane {
namespace watched_upload_quit {
namespace {

constexpr int kFiles = 6;

std::string numbered(int i) { return fmt::format("q{:02}.jpg", i); }

class WatchedUploadQuit : public test::AutoUploadManagerTest {
protected:
    // A fresh manager on the same store, as the next start makes it.
    void startAgain() {
        manager.reset();
        mainQueue().runPending();
        manager = AutoUploadManager::create({nullptr, analytics, std::make_shared<TNSDKSessionManager>(
                                                                     standin.sessionConfiguration(), true)},
                                            container);
        manager->configureMediaProviders();
        for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
        manager->setPause(std::nullopt);
    }

    std::map<std::string, int> completeCopies() {
        std::map<std::string, int> copies;
        for (const auto& upload : host->received()) copies[upload.filename] += upload.complete ? 1 : 0;
        return copies;
    }
};

TEST_F(WatchedUploadQuit, QuitSettlesEveryRecordAtOnceHoldingOnlyTheFilesWhoseBodyWent) {
    for (int i = 0; i < kFiles; ++i) writeFile(numbered(i), std::string(64 * 1024, static_cast<char>('a' + i)));
    for (int i = 0; i < kFiles; ++i) host->script(numbered(i), standin::UploadScript::stallAfterBytes(1024));
    start();
    // The scheduler runs four operations at once: four uploads stall with
    // part of their body read, the other files wait behind them.
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(4, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    ASSERT_EQ(manager->runningFileCount(), static_cast<std::size_t>(kFiles));
    std::set<std::string> bodyWent;
    // The files whose body goes carry the start mark (those waiting behind
    // them carry one only once their check passed).
    for (const auto& upload : host->received()) {
        auto record = recordOf(watched / upload.filename);
        ASSERT_TRUE(record && record->inFlightSince()) << upload.filename << " carries no start mark while it goes";
    }

    manager->stopForQuit();

    // Settled and saved before it returned: nothing is left for a main
    // queue that may never run again.
    EXPECT_EQ(manager->runningFileCount(), 0u);
    EXPECT_FALSE(store->mainContext()->hasChanges());
    EXPECT_EQ(manager->workState(folders->folders().front())->kind, AutoUploadWorkState::Kind::paused);
    int held = 0;
    for (int i = 0; i < kFiles; ++i) {
        auto saved = store->newPrivateContext("check");
        FetchRequest request(AutoUploadMediaEntity::entityDescription());
        request.whereText(AutoUploadMediaEntity::Attribute::localIdentifier, (watched / numbered(i)).string());
        std::shared_ptr<AutoUploadMediaEntity> record;
        saved->performAndWait([&] {
            auto rows = saved->fetch<AutoUploadMediaEntity>(request);
            if (!rows.empty()) record = rows.front();
        });
        ASSERT_TRUE(record) << numbered(i);
        // A held file keeps its mark for the check after its hold; any other
        // would have the next start hold a file that sent nothing.
        EXPECT_EQ(record->inFlightSince().has_value(), record->resendNotBefore().has_value()) << numbered(i);
        EXPECT_FALSE(record->isUploaded()) << numbered(i);
        if (record->resendNotBefore()) {
            ++held;
            bodyWent.insert(numbered(i));
        }
    }
    // Exactly the four whose body the stand-in was reading are held.
    EXPECT_EQ(held, 4);

    // The stalled transfers end now; their late reports change nothing and
    // nothing starts again in this run (once the scheduler holds none of
    // their operations, every report they sent is on the main queue).
    const auto startedAtQuit = startedFiles().size();
    host->releaseStalled();
    EXPECT_TRUE(mainQueue().runUntil([&] {
        return network->operationsWithIdentifiers({CreateNodeOperation::kIdentifier,
                                                   DetectDuplicateFileOperation::kIdentifier,
                                                   FileUploadOperation::kIdentifier})
            .empty();
    }));
    mainQueue().runPending();
    EXPECT_EQ(startedFiles().size(), startedAtQuit);
    EXPECT_EQ(manager->runningFileCount(), 0u);
    for (int i = 0; i < kFiles; ++i) {
        auto record = recordOf(watched / numbered(i));
        EXPECT_EQ(record->inFlightSince().has_value(), bodyWent.count(numbered(i)) == 1) << numbered(i);
    }

    // The next start sends the files that never went at once; the held ones
    // wait out their late-copy window.
    for (int i = 0; i < kFiles; ++i) host->script(numbered(i), standin::UploadScript{});
    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    for (int i = 0; i < kFiles; ++i) {
        const bool isHeld = bodyWent.count(numbered(i)) > 0;
        EXPECT_EQ(recordOf(watched / numbered(i))->isUploaded(), !isHeld) << numbered(i);
    }
    process.clock.advance(wholeBodyHold(std::nullopt) + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            for (int i = 0; i < kFiles; ++i) {
                if (!recordOf(watched / numbered(i))->isUploaded()) return false;
            }
            return manager->runningFileCount() == 0;
        },
        std::chrono::seconds(30)));
    const auto copies = completeCopies();
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(copies.count(numbered(i)) ? copies.at(numbered(i)) : 0, 1) << numbered(i);
    }
}

}  // namespace
}  // namespace watched_upload_quit
}  // namespace tolvane
