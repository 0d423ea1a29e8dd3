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

}  // namespace
}  // namespace tolvane::test
