// A long queue costs the pump no more than a short one: starting the next
// rows, reading their digests ahead and counting what is in flight read the
// few rows they need, however many wait behind them. Counted in rows the
// store reads (values) and ids it reads, not in time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/stack/persistent_store.h"
#include "uploads/digest_prefetcher.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

// Enough that reading the whole queue anywhere (once per pump, per finish
// or per count) overshoots every budget below fifteenfold; more rows prove
// nothing more and cost a sanitized build a minute of filling.
constexpr std::size_t kQueued = 1'000;
constexpr std::size_t kInFlight = 5;

class UploadQueueScaleTest : public UploadManagerTest {
protected:
    std::uint64_t readSoFar() const {
        const auto& persistent = *store->persistentStore();
        return persistent.rowsRead() + persistent.keysRead();
    }
};

TEST_F(UploadQueueScaleTest, APumpAndEachFinishReadOnlyTheRowsTheyNeedOfAThousandQueued) {
    // The queue as a large import leaves it: one save of a thousand
    // queued rows, the newest last. Only the rows this test starts need
    // their files.
    constexpr std::size_t kStarted = 64;
    auto filler = store->newPrivateContext("filler");
    filler->performAndWait([&] {
        auto album = filler->existing<UploadAlbumEntity>(gallery->objectID());
        for (std::size_t i = 0; i < kQueued; ++i) {
            const auto name = fmt::format("p{}.jpg", i);
            const auto file = i + kStarted >= kQueued ? writeFile(name, "x") : dir / name;
            auto row = filler->insertNew<UploadEntity>();
            row->setSourceFileURL(file);
            row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
            row->setAlbum(album);
            row->setDateStarted(static_cast<double>(i));
            row->setRawStatus(UploadCode::queued);
        }
        filler->save();
    });
    makeManager(false);
    mainQueue().runPending();

    // Per code of the queue (three), the free places; the digests of the
    // next rows read ahead the same way; the user, the gallery and a few
    // rows by id beside. Reading the whole queue would be 1,000 and more.
    constexpr std::uint64_t kPumpBudget = 3 * kInFlight + 3 * DigestPrefetcher::defaultDepth + 16;
    // The window's reads per finish: the gallery's id and its row.
    constexpr std::uint64_t kWindowBudget = 4;
    const auto beforePump = readSoFar();
    manager->setPause(std::nullopt);
    const auto pumpRead = readSoFar() - beforePump;
    EXPECT_LE(pumpRead, kPumpBudget);
    EXPECT_EQ(manager->runningRowCount(), kInFlight);

    // Each finished upload pumps once more: one row takes its place. The
    // window reads the queue again after each one, too: the tray's line
    // (failures, the galleries with uploads and their work states), the
    // gallery's bar and the source list's pie (its work state). Those read
    // counts, never the rows.
    int windowReads = 0;
    ScopedObserver window(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              UploadNotification::uploadCompleted, [&](const Notification&) {
                                  (void)manager->failedUploadCount();
                                  for (const auto& album : manager->destinationAlbums()) {
                                      (void)manager->workStateForAlbum(*album);
                                  }
                                  EXPECT_EQ(manager->workStateForAlbum(*gallery).total, static_cast<int>(kQueued));
                                  (void)manager->hasActiveUploads();
                                  ++windowReads;
                              }));
    const auto finishedBefore = countNotes(UploadNotification::uploadCompleted);
    const auto beforeFinishes = readSoFar();
    constexpr std::size_t kFinishes = 12;
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return countNotes(UploadNotification::uploadCompleted) >= finishedBefore + kFinishes; },
        std::chrono::seconds(60)));
    const auto finished = countNotes(UploadNotification::uploadCompleted) - finishedBefore;
    const auto perFinish = (readSoFar() - beforeFinishes) / finished;
    EXPECT_GE(windowReads, static_cast<int>(kFinishes));
    EXPECT_LE(perFinish, kPumpBudget + kWindowBudget) << "read " << readSoFar() - beforeFinishes << " for " << finished;
    manager->setPause(UploadPause::userRequested());
}

TEST_F(UploadQueueScaleTest, TheWindowsCountsOfAGalleryCostTheSameForTwoThousandRowsAsForTen) {
    // What the window reads after every finished upload: the failures and
    // the galleries with uploads (the tray's line), the gallery's work state
    // (its bar, the pie, the tray). Measured in SQLite's steps, which count
    // the index entries a count walks, not only the rows read.
    constexpr std::size_t kRows = 2'000;
    auto fill = [&](std::size_t rows) {
        auto filler = store->newPrivateContext("filler");
        filler->performAndWait([&] {
            auto album = filler->existing<UploadAlbumEntity>(gallery->objectID());
            for (std::size_t i = 0; i < rows; ++i) {
                auto row = filler->insertNew<UploadEntity>();
                const auto file = dir / fmt::format("r{}-{}.jpg", rows, i);
                row->setSourceFileURL(file);
                row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
                row->setAlbum(album);
                row->setDateStarted(static_cast<double>(i));
                // Most done, some failed, the rest waiting: a drain half-way.
                row->setRawStatus(i % 10 < 6 ? UploadCode::success : i % 10 < 9 ? UploadCode::error : UploadCode::queued);
            }
            filler->save();
        });
        mainQueue().runPending();
    };
    struct Reads {
        std::uint64_t steps = 0;
        UploadWorkState state;
        int failed = 0;
    };
    auto read = [&] {
        const auto& persistent = *store->persistentStore();
        Reads reads;
        const auto before = persistent.stepsRun();
        reads.failed = manager->failedUploadCount();
        for (const auto& album : manager->destinationAlbums()) reads.state = manager->workStateForAlbum(*album);
        reads.steps = persistent.stepsRun() - before;
        return reads;
    };
    makeManager(false);
    fill(10);
    const auto few = read();
    EXPECT_EQ(few.state, UploadWorkState::paused(UploadPause::userRequested(), 6, 10));
    EXPECT_EQ(few.failed, 3);
    fill(kRows - 10);
    const auto many = read();
    EXPECT_EQ(many.state, UploadWorkState::paused(UploadPause::userRequested(), 1'200, 2'000));
    EXPECT_EQ(many.failed, 600);
    // The same lines of the tally are read either way; counting the rows
    // walks each index entry: some eleven thousand steps here, against
    // about 230.
    EXPECT_LE(many.steps, few.steps + 16) << "few: " << few.steps << ", many: " << many.steps;
    // An unsaved row of the main context is not in the stored tally yet:
    // the counts then come from the rows, and see it.
    auto row = store->mainContext()->insertNew<UploadEntity>();
    row->setUniqueIdentifier("unsaved");
    row->setAlbum(gallery);
    row->setRawStatus(UploadCode::error);
    EXPECT_EQ(manager->workStateForAlbum(*gallery).total, 2'001);
    EXPECT_EQ(manager->failedUploadCount(), 601);
    store->mainContext()->rollback();
}

}  // namespace
}  // namespace tolvane::test
