// A long queue costs the pump no more than a short one: starting the next
// rows, reading their digests ahead and counting what is in flight read the
// few rows they need, however many wait behind them. Counted in rows the
// store reads (values) and ids it reads, not in time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/stack/context_did_save.h"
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

// Rows that cannot start fail at once and leave their places to the next:
// however many passes the pump needs to get past them, the failed rows and
// the rows started behind them reach the store in one commit.
TEST_F(UploadQueueScaleTest, RowsThatCannotStartAndTheRowsStartedBehindThemAreOneCommit) {
    constexpr std::size_t kCannotStart = 3 * (kInFlight + DigestPrefetcher::defaultDepth);
    constexpr std::size_t kGood = 8;
    auto filler = store->newPrivateContext("filler");
    filler->performAndWait([&] {
        auto album = filler->existing<UploadAlbumEntity>(gallery->objectID());
        for (std::size_t i = 0; i < kGood + kCannotStart; ++i) {
            const bool good = i < kGood;  // the older rows: behind the others
            const auto file = good ? writeFile(fmt::format("g{}.jpg", i), "x") : dir / fmt::format("n{}.jpg", i);
            auto row = filler->insertNew<UploadEntity>();
            row->setSourceFileURL(file);
            row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
            if (good) row->setAlbum(album);  // without a gallery a row cannot start
            row->setDateStarted(static_cast<double>(i));
            row->setRawStatus(UploadCode::queued);
        }
        filler->save();
    });
    makeManager(false);
    mainQueue().runPending();
    // Every commit of another context is merged into this one, once.
    auto watcher = store->newPrivateContext("watcher");
    // Shared: the observer stays with the context past this test's body.
    auto commits = std::make_shared<std::atomic<int>>(0);
    watcher->performAndWait([&] { watcher->addMergeObserver([commits](const ContextDidSave&) { ++*commits; }); });

    manager->setPause(std::nullopt);
    watcher->performAndWait([] {});
    EXPECT_EQ(commits->load(), 1);
    EXPECT_EQ(manager->runningRowCount(), kInFlight);
    FetchRequest failedRows(UploadEntity::entityDescription());
    failedRows.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{UploadCode::error}));
    EXPECT_EQ(store->mainContext()->count(failedRows), kCannotStart);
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

// While a drain runs, the main context always holds some unsaved change (a
// row marked started, a finished one not yet saved). The window's readers
// of the queue after every upload notification (the tray's line: the
// failures, the galleries with uploads and their work states; its pause
// entry: whether any row is active; the gallery's bar and the source
// list's pie: the gallery's work state) then still read only the tally,
// the distinct galleries and the unsaved rows, never the stored queue: the
// same number of rows and ids for two thousand queued as for ten.
TEST_F(UploadQueueScaleTest, TheWindowsReadersCostTheSameForTwoThousandRowsAsForTenWithChangesPending) {
    constexpr std::size_t kRows = 2'000;
    makeManager(false);
    auto context = store->mainContext();
    auto other = URIEntity::fetchOrCreate<UploadAlbumEntity>("/api/v2/album/G2", true, *context);
    other->setName("Other");
    context->save();
    std::size_t filled = 0;
    auto fill = [&](std::size_t rows) {
        auto filler = store->newPrivateContext("filler");
        filler->performAndWait([&] {
            auto album = filler->existing<UploadAlbumEntity>(gallery->objectID());
            for (std::size_t i = 0; i < rows; ++i, ++filled) {
                auto row = filler->insertNew<UploadEntity>();
                const auto file = dir / fmt::format("d{}.jpg", filled);
                row->setSourceFileURL(file);
                row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
                row->setAlbum(album);
                row->setDateStarted(static_cast<double>(filled));
                row->setRawStatus(filled % 10 < 6 ? UploadCode::success : filled % 10 < 9 ? UploadCode::error : UploadCode::queued);
            }
            filler->save();
        });
        mainQueue().runPending();
    };
    // What a drain leaves unsaved between two notifications: rows of the
    // gallery started and finished, one moved to the other gallery, one
    // new row queued there.
    auto changePending = [&] {
        FetchRequest firstRows(UploadEntity::entityDescription());
        firstRows.sortedBy(UploadEntity::Attribute::dateStarted).limitedTo(4);
        auto rows = context->fetch<UploadEntity>(firstRows);
        EXPECT_EQ(rows.size(), 4U);
        rows.at(0)->setRawStatus(UploadCode::uploading);  // was a success
        rows.at(1)->setRawStatus(UploadCode::success);    // was a success
        rows.at(2)->setRawStatus(UploadCode::preparing);  // was a success
        rows.at(3)->setAlbum(other);                      // a success, now the other gallery's
        auto added = context->insertNew<UploadEntity>();
        added->setUniqueIdentifier("pending-new");
        added->setAlbum(other);
        added->setRawStatus(UploadCode::queued);
    };
    struct Reads {
        std::uint64_t rows = 0;
        std::uint64_t steps = 0;
        std::vector<UploadWorkState> states;
        int failed = 0;
        bool active = false;
    };
    auto readOnce = [&] {
        const auto& persistent = *store->persistentStore();
        Reads reads;
        const auto rowsBefore = readSoFar();
        const auto stepsBefore = persistent.stepsRun();
        reads.failed = manager->failedUploadCount();
        for (const auto& album : manager->destinationAlbums()) reads.states.push_back(manager->workStateForAlbum(*album));
        reads.active = manager->hasActiveUploads();
        (void)manager->workStateForAlbum(*gallery);  // the bar and the pie
        reads.rows = readSoFar() - rowsBefore;
        reads.steps = persistent.stepsRun() - stepsBefore;
        return reads;
    };
    const auto paused = [](int completed, int total) {
        return UploadWorkState::paused(UploadPause::userRequested(), completed, total);
    };

    fill(10);
    changePending();
    ASSERT_TRUE(context->hasChanges());
    const auto few = readOnce();
    // Of ten rows, six were done: three of them moved out of "done" or
    // away, one stays; the other gallery has the moved one and a new one.
    EXPECT_EQ(few.states, (std::vector<UploadWorkState>{paused(3, 9), paused(1, 2)}));
    EXPECT_EQ(few.failed, 3);
    EXPECT_TRUE(few.active);
    context->rollback();

    fill(kRows - 10);
    changePending();
    const auto many = readOnce();
    EXPECT_EQ(many.states, (std::vector<UploadWorkState>{paused(1'197, 1'999), paused(1, 2)}));
    EXPECT_EQ(many.failed, 600);
    EXPECT_TRUE(many.active);
    EXPECT_EQ(many.rows, few.rows) << "rows and ids read with ten queued: " << few.rows;
    EXPECT_LE(many.steps, few.steps + 16) << "few: " << few.steps << ", many: " << many.steps;
    context->rollback();
}

}  // namespace
}  // namespace tolvane::test
