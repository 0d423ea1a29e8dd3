// A duplicate the person told to "Upload anyway" or "Replace" keeps that
// choice through whatever stops its transfer before any of the file went:
// a pause, the program's end (Quit, or a request to end it from outside),
// a run killed while the row waited for the network or for its check, and
// the next start. It is sent once, as chosen. Only a transfer that may
// have put some of the file on its way (cut off mid-file, or killed after
// its file was let go) sets the choice aside: the file is checked again
// once a late copy can no longer land, and its tile says why.

#include <gtest/gtest.h>

#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "store/stack/sqlite_connection.h"
#include "standin/routes_duplicates_presets.h"
#include "uploads/late_copy_window.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Strategy = UploadEntity::DuplicateUploadStrategy;

class UploadChoiceKeptTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        setCurrentClock(&clock);
    }
    void TearDown() override {
        uploads->releaseUploads();
        UploadManagerTest::TearDown();
        setCurrentClock(nullptr);
    }

    ManualClock clock;

    // A file the service already has, left under Duplicates by its check.
    std::filesystem::path duplicateRow(const std::string& name) {
        const auto file = writeFile(name, "a photo the person wants sent anyway: " + name);
        standin::duplicatesPresetsArea(standin.server())
            ->addImage(kNodeID, {md5HexDigest(file), name, "/api/v2/image/FIRST-" + name, std::nullopt});
        if (!manager) makeManager();
        manager->setPause(std::nullopt);
        queue({asset(file)});
        EXPECT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusOf(file), 7);
        return file;
    }

    // The program starts again on the same store, paused as a new process
    // starts (the schedule lets it run later).
    void restart() {
        manager.reset();
        mainQueue().runPending();
        makeManager(false);
    }

    // The program is killed now: the next start opens the store as the
    // kill leaves it (every commit made so far, nothing after), on a
    // store file of its own. The killed run's transfers go no further.
    void killAndRestart() {
        const auto left = dir / ("killed-" + std::to_string(++kills) + ".sqlite");
        {
            SqliteConnection connection(storeFile, false);
            auto& copy = connection.prepare("VACUUM INTO ?");
            copy.bind(1, StoredValue(left.string()));
            copy.run();
        }
        // What the killed run would still have done never reaches that store.
        manager->setPause(UploadPause::userRequested());
        uploads->releaseChecks();
        uploads->releaseUploads();
        reachability->setConnection(ReachabilityConnection::wifi);
        network->processWaitingOperations();
        EXPECT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
        manager.reset();
        mainQueue().runPending();
        killedStores.push_back(store);
        store = DataManager::open(left);
        storeFile = left;
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kGalleryUri, true, *store->mainContext());
        // Replacing the default name's entry takes every service under it.
        container.registerDependency(store, {}, true);
        container.registerDependency(network);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(uploads));
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysis));
        container.registerDependency(store->mainContext(), "mainContext", true);
        makeManager(false);
    }

    // An upload carrying a choice reaches the scheduler through the main
    // queue (its check's report), so the queue runs while it is awaited.
    bool waitForHeldUpload() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            mainQueue().runUntil([] { return false; }, 10ms);
            if (uploads->heldUploadCount() > 0) return true;
        }
        return false;
    }

    void expectSentOnceAsChosen(const std::filesystem::path& file, Strategy strategy) {
        EXPECT_TRUE(manager->heldRows().empty());
        EXPECT_EQ(row(file)->rawDuplicateStrategy(), static_cast<std::int16_t>(strategy));
        manager->setPause(std::nullopt);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusOf(file), 4);
        EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 1);
        const auto name = file.filename().string();
        EXPECT_EQ(uploads->targetOf(name), strategy == Strategy::replaceOriginal
                                               ? ManualUploadTarget::image("/api/v2/image/FIRST-" + name)
                                               : ManualUploadTarget::node(kGalleryUri));
    }

    std::filesystem::path storeFile = dir / "Tolvane.sqlite";
    int kills = 0;
    std::vector<std::shared_ptr<DataManager>> killedStores;
};

enum class Stop { pause, quit };

TEST_F(UploadChoiceKeptTest, AChoiceStoppedBeforeAnyOfTheFileWentIsKeptAndSentOnce) {
    const struct {
        const char* name;
        Stop stop;
        Strategy strategy;
    } cases[] = {
        {"anyway-paused.jpg", Stop::pause, Strategy::allowDuplicate},
        {"replace-paused.jpg", Stop::pause, Strategy::replaceOriginal},
        {"anyway-quit.jpg", Stop::quit, Strategy::allowDuplicate},
        {"replace-quit.jpg", Stop::quit, Strategy::replaceOriginal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = duplicateRow(c.name);
        uploads->holdUploads();
        manager->resolveDuplicates({row(file)}, c.strategy);
        // Its upload runs, and has sent nothing yet (it waits for a
        // connection, say).
        ASSERT_TRUE(waitForHeldUpload());
        if (c.stop == Stop::pause) {
            manager->setPause(UploadPause::userRequested());
        } else {
            manager->stopForQuit();
        }
        ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
        EXPECT_EQ(statusOf(file), 0);
        uploads->releaseUploads();
        if (c.stop == Stop::quit) restart();
        expectSentOnceAsChosen(file, c.strategy);
    }
}

// The file changed after it was put under Duplicates (edited, say): its
// check under the choice finds no copy at the service, and the file goes.
TEST_F(UploadChoiceKeptTest, AChoiceWhoseCheckFindsNoCopyAnyMoreIsSent) {
    const auto file = duplicateRow("edited.jpg");
    writeFile("edited.jpg", "the same photo, edited since it was found at the service");
    manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 1);
}

// Killed while the row waited for a connection, or while its duplicate
// check was out: none of the file went, so the next start keeps the choice,
// holds nothing back and sends the file once, as chosen.
TEST_F(UploadChoiceKeptTest, AChoiceKilledBeforeItsFileWentIsKeptAndSentOnce) {
    enum class Waits { forTheNetwork, forItsCheck };
    const struct {
        const char* name;
        Waits waits;
        Strategy strategy;
    } cases[] = {
        {"anyway-offline.jpg", Waits::forTheNetwork, Strategy::allowDuplicate},
        {"replace-offline.jpg", Waits::forTheNetwork, Strategy::replaceOriginal},
        {"anyway-checking.jpg", Waits::forItsCheck, Strategy::allowDuplicate},
        {"replace-checking.jpg", Waits::forItsCheck, Strategy::replaceOriginal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = duplicateRow(c.name);
        if (c.waits == Waits::forTheNetwork) {
            reachability->setConnection(ReachabilityConnection::unavailable);
            network->processWaitingOperations();
        } else {
            uploads->holdChecks();
        }
        manager->resolveDuplicates({row(file)}, c.strategy);
        if (c.waits == Waits::forItsCheck) ASSERT_TRUE(uploads->waitForHeldCheck());
        ASSERT_TRUE(mainQueue().runUntil([&] { return statusOf(file) == 11 || statusOf(file) == 1; }, 20s));
        killAndRestart();
        EXPECT_TRUE(statusOf(file) == 0) << statusOf(file);
        EXPECT_EQ(row(file)->errorMessage(), std::nullopt);
        expectSentOnceAsChosen(file, c.strategy);
    }
}

// The transfer was paused after the whole file went, or the run that sent
// it was killed: the copy may land, so the choice is set aside; the file is
// checked again after the late-copy window, comes back under Duplicates (the
// service has the first copy in any case), and its tile says why: a paused
// one that the whole file went, not a part of it.
TEST_F(UploadChoiceKeptTest, AChoiceWhoseCopyMayHaveLandedIsAskedAgainAndTheTileSaysWhy) {
    const struct {
        const char* name;
        bool killed;
        const char* reasonKey;
    } cases[] = {
        {"paused-whole-file.jpg", false, "upload_choice_whole_sent"},
        {"killed.jpg", true, "upload_choice_after_stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = duplicateRow(c.name);
        if (c.killed) {
            // Killed with part of the file sent under the choice.
            uploads->holdUploads(test::TestUploadMaker::HeldAt::afterPartOfTheFile);
            manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
            ASSERT_TRUE(waitForHeldUpload());
            killAndRestart();
            EXPECT_EQ(statusOf(file), 0);
        } else {
            uploads->holdUploads(test::TestUploadMaker::HeldAt::afterTheWholeFile);
            manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
            ASSERT_TRUE(waitForHeldUpload());
            manager->setPause(UploadPause::userRequested());
            uploads->releaseUploads();
            ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
        }
        EXPECT_EQ(row(file)->rawDuplicateStrategy(), 0);
        EXPECT_EQ(manager->heldRows().size(), 1u);
        manager->setPause(std::nullopt);
        clock.advance(longestLateCopyWindow());
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusOf(file), 7);
        EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 0);
        const auto shown = manager->displayStatus(*row(file));
        EXPECT_EQ(shown.kind, UploadStatus::Kind::duplicate);
        EXPECT_EQ(shown.message, localized(c.reasonKey));
        EXPECT_NE(localized(c.reasonKey), c.reasonKey);  // the text exists

        // Chosen again, it is sent, and the reason goes with the choice.
        manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusOf(file), 4);
        EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 1);
        EXPECT_EQ(row(file)->errorMessage(), std::nullopt);
    }
}

// A pause after the first bytes of a large "Upload anyway": connections
// close abortively, so only a whole file can land as a copy. The choice is
// kept, the tile says nothing, and once the row's hold is over the file is
// sent once, as chosen.
TEST_F(UploadChoiceKeptTest, AChoicePausedAfterPartOfItsFileIsKeptAndSentOnce) {
    const auto file = duplicateRow("large-anyway.jpg");
    uploads->holdUploads(test::TestUploadMaker::HeldAt::afterPartOfTheFile);
    manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
    ASSERT_TRUE(waitForHeldUpload());
    manager->setPause(UploadPause::userRequested());
    uploads->releaseUploads();
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
    EXPECT_EQ(row(file)->rawDuplicateStrategy(), static_cast<std::int16_t>(Strategy::allowDuplicate));
    EXPECT_EQ(row(file)->errorMessage(), std::nullopt);

    manager->setPause(std::nullopt);
    clock.advance(longestLateCopyWindow());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 1);
}

// The hold fits the link. A transfer whose buffers took a tenth of the file
// at once and then carried another tenth in ten seconds (100 s for the
// whole file), cut off by a pause with a fifth handed on, waits 10 s + twice
// the time that fifth takes (40 s). Sent again at that pace and killed, the
// next start holds it for the whole file at the pace its mark recorded
// (10 s + 200 s), far beyond a guess from its size; its own copy lands
// meanwhile, and the check it asks while held finds it: the row reads uploaded, nothing is sent
// twice, nothing is left under Duplicates.
TEST_F(UploadChoiceKeptTest, TheHoldFitsThePaceItsTransferAchievedAndItsOwnLateCopyIsUploaded) {
    const auto file = writeFile("slow-link.jpg", "a photo on a slow uplink");
    makeManager();
    manager->setPause(std::nullopt);
    const auto sendAtAHundredSecondsAFile = [&] {
        uploads->holdUploads(test::TestUploadMaker::HeldAt::afterPartOfTheFile);
        ASSERT_TRUE(waitForHeldUpload());
        uploads->reportHeldProgress(0.1);
        clock.advance(10s);
        uploads->reportHeldProgress(0.2);
        mainQueue().runUntil([] { return false; }, 50ms);
    };
    queue({asset(file)});
    sendAtAHundredSecondsAFile();
    manager->setPause(UploadPause::userRequested());
    uploads->releaseUploads();
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
    ASSERT_TRUE(row(file)->resendNotBefore());
    EXPECT_NEAR(std::chrono::duration<double>(*row(file)->resendNotBefore() - clock.now()).count(), 50.0, 0.01);

    manager->setPause(std::nullopt);
    clock.advance(50s);
    sendAtAHundredSecondsAFile();
    EXPECT_NEAR(row(file)->wholeBodySeconds().value_or(0), 100.0, 1e-6);
    killAndRestart();
    ASSERT_EQ(manager->heldRows().size(), 1u);
    manager->setPause(std::nullopt);
    clock.advance(150s);
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, {md5HexDigest(file), "slow-link.jpg", "/api/v2/image/LATE", std::nullopt});
    // Asked again while held (never more than a minute apart), its check
    // finds that copy before the hold is over.
    clock.advance(59s);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(manager->heldRows().empty());
    EXPECT_EQ(statusOf(file), 4);
    EXPECT_EQ(manager->displayStatus(*row(file)).kind, UploadStatus::Kind::completed);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 0);
    EXPECT_FALSE(row(file)->inFlightSince());
}

}  // namespace
}  // namespace tolvane
