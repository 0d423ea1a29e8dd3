// A duplicate the person told to "Upload anyway" or "Replace" keeps that
// choice through whatever stops its transfer before any of the file went:
// a pause, the program's end (Quit, or a request to end it from outside)
// and the next start. It is sent once, as chosen. Only a transfer that may
// have put some of the file on its way (cut off mid-file, or left in flight
// by a run that was killed) sets the choice aside: the file is checked
// again once a late copy can no longer land, and its tile says why.

#include <gtest/gtest.h>

#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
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
        ASSERT_TRUE(uploads->waitForHeldUpload());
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

// The transfer was cut off after part of the file went (a pause here), or
// the run that sent it was killed: the copy may land, so the choice is set
// aside; the file is checked again after the late-copy window, comes back
// under Duplicates (the service has the first copy in any case), and its
// tile says why.
TEST_F(UploadChoiceKeptTest, AChoiceWhoseCopyMayHaveLandedIsAskedAgainAndTheTileSaysWhy) {
    const struct {
        const char* name;
        bool killed;
        const char* reasonKey;
    } cases[] = {
        {"paused-mid-file.jpg", false, "upload_choice_cut_off"},
        {"killed.jpg", true, "upload_choice_after_stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = duplicateRow(c.name);
        if (c.killed) {
            // What a killed run leaves: the row in flight under its choice.
            manager->setPause(UploadPause::userRequested());
            manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
            row(file)->setRawStatus(1);
            store->mainContext()->save();
            restart();
        } else {
            uploads->holdUploads(true);
            manager->resolveDuplicates({row(file)}, Strategy::allowDuplicate);
            ASSERT_TRUE(uploads->waitForHeldUpload());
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

}  // namespace
}  // namespace tolvane
