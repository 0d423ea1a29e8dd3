// The gallery source reads and groups its rows off the main thread: what the
// main thread does when files are queued into a gallery does not grow with
// the gallery's rows, and a listing overtaken by a later change is never
// shown as it was read. The reads are held here and answered in the order a
// test needs; each answer is a real listing read on a context of its own.

#include "presentation/upload_pane/upload_album_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "presentation/upload_pane/gallery_upload_listing.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/entity_description.h"
#include "store/stack/persistent_store.h"
#include "store/stack/sqlite_connection.h"
#include "support/temp_dir.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

// Keeps every read the source asks for until the test answers it.
class HeldReads {
public:
    GalleryListingReader reader() {
        return [this](const ObjectID&, std::size_t firstRows,
                      std::function<void(std::optional<GalleryUploadListing>)> done) {
            pending.push_back(std::move(done));
            firstRowsAsked.push_back(firstRows);
        };
    }
    // Hands the `index`th read asked its first rows; its whole listing is
    // still to come.
    void answerFirstRows(std::size_t index, GalleryUploadListing first) {
        ASSERT_LT(index, pending.size());
        ASSERT_TRUE(pending[index]) << "read " << index << " already answered";
        pending[index](std::move(first));
    }
    // Answers the `index`th read asked, on the main thread as the real
    // reading does.
    void answer(std::size_t index, GalleryUploadListing listing) {
        ASSERT_LT(index, pending.size());
        auto done = std::move(pending[index]);
        ASSERT_TRUE(done) << "read " << index << " answered twice";
        done(std::move(listing));
    }
    std::vector<std::function<void(std::optional<GalleryUploadListing>)>> pending;
    std::vector<std::size_t> firstRowsAsked;
};

// The pane's grid: on a reload it reads the tiles of its first screen.
class FirstScreenPane final : public UploadDataSourceDelegate {
public:
    static constexpr int kTilesOnScreen = 8;
    void reload() override {
        ++reloads;
        if (!source) return;
        int read = 0;
        for (int s = 0; s < source->numberOfSections() && read < kTilesOnScreen; ++s) {
            source->sectionHeader(s);
            for (int i = 0; i < source->numberOfItems(s) && read < kTilesOnScreen; ++i, ++read) {
                if (source->row({s, i})) ++tilesRead;
            }
        }
    }
    void refreshItemStatus(UploadIndexPath, UploadDataSource&) override {}
    void moveItem(UploadIndexPath, UploadIndexPath, UploadDataSource&) override {}
    void applyThumbnail(std::shared_ptr<const ThumbnailImage>, const FileMediaAsset&, UploadIndexPath) override {}
    UploadAlbumDataSource* source = nullptr;
    int reloads = 0;
    int tilesRead = 0;
};

class UploadAlbumListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        store = DataManager::open(dir.path() / "Tolvane.sqlite");
    }
    void TearDown() override {
        source.reset();
        mainQueue().runPending();
    }

    std::shared_ptr<UploadAlbumEntity> makeGallery(const std::string& uri) {
        auto context = store->mainContext();
        auto made = URIEntity::fetchOrCreate<UploadAlbumEntity>(uri, true, *context);
        made->setName("Trip");
        context->save();
        return made;
    }

    // Stored rows of `target`, written by another context as the upload
    // manager's queueing does; the main context has merged them on return.
    // Returns the rows as the upload manager names them when it queues them.
    std::vector<QueuedUploadRow> addRows(const UploadAlbumEntity& target,
                                         const std::vector<std::tuple<std::string, std::int16_t, double>>& rows) {
        auto context = store->newPrivateContext("test rows");
        const auto galleryID = target.objectID();
        std::vector<std::shared_ptr<UploadEntity>> made;
        context->performAndWait([&] {
            auto into = context->existing<UploadAlbumEntity>(galleryID);
            for (const auto& [name, code, started] : rows) {
                auto row = context->insertNew<UploadEntity>();
                const auto file = dir.path() / name;
                row->setSourceFileURL(file);
                row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, into->uri()));
                row->setAlbum(into);
                row->setRawStatus(code);
                row->setDateStarted(started);
                made.push_back(row);
            }
            context->save();
        });
        mainQueue().runPending();
        std::vector<QueuedUploadRow> named;
        for (const auto& row : made) named.push_back({row->objectID(), row->dateStarted()});
        return named;
    }

    // "uploadsQueued" as the upload manager posts it for `rows` queued into `into`.
    static void postQueued(const std::shared_ptr<UploadAlbumEntity>& into, std::vector<QueuedUploadRow> rows) {
        NotificationCenter::defaultCenter().post(
            UploadNotification::uploadsQueued, nullptr,
            UserInfo{{UploadNotificationKey::albums, std::vector<std::shared_ptr<UploadAlbumEntity>>{into}},
                     {UploadNotificationKey::queuedRows, std::move(rows)}});
    }

    // A source of `target` showing its first listing.
    void showListingOf(const std::shared_ptr<UploadAlbumEntity>& target) {
        reads.pending.clear();
        reads.firstRowsAsked.clear();
        reads.firstRowsAsked.clear();
        *pane = FirstScreenPane{};
        makeSource(target);
        source->reloadUploads();
        ASSERT_EQ(reads.pending.size(), 1u);
        reads.answer(0, readNow(*target));
        ASSERT_EQ(source->appliedListings(), 1u);
    }

    // What a read of `target`'s rows gives now, off the main thread.
    GalleryUploadListing readNow(const UploadAlbumEntity& target) {
        auto context = store->newPrivateContext("test read");
        const auto galleryID = target.objectID();
        return context->performAndWait([&] { return readGalleryUploadListing(*context, galleryID); });
    }

    // The first `rows` rows of `target` with its sections' counts, as the
    // store gives them now, off the main thread.
    GalleryUploadListing readFirstNow(const UploadAlbumEntity& target, std::size_t rows) {
        auto context = store->newPrivateContext("test first rows");
        const auto galleryID = target.objectID();
        return context->performAndWait([&] { return readGalleryFirstRows(*context, galleryID, rows); });
    }

    std::uint64_t rowsRead() const {
        const auto& persistent = *store->persistentStore();
        return persistent.rowsRead() + persistent.keysRead();
    }

    void makeSource(std::shared_ptr<UploadAlbumEntity> of) {
        UploadAlbumDataSourceServices services;
        services.readListing = reads.reader();
        source = UploadAlbumDataSource::create(std::move(of), std::move(services));
        pane->source = source.get();
        source->setDelegate(pane);
    }

    std::vector<std::string> namesIn(int section) {
        std::vector<std::string> names;
        for (int i = 0; i < source->numberOfItems(section); ++i) {
            auto found = source->row({section, i});
            names.push_back(found ? found->sourceFileURL().filename().string() : "?");
        }
        return names;
    }

    TempDir dir;
    std::shared_ptr<DataManager> store;
    HeldReads reads;
    std::shared_ptr<FirstScreenPane> pane = std::make_shared<FirstScreenPane>();
    std::shared_ptr<UploadAlbumDataSource> source;
};

TEST_F(UploadAlbumListingTest, TheMainThreadsShareOfAnImportDoesNotGrowWithTheGallery) {
    // Rows of the main thread's turns only: the source's answer to the
    // queued files, and the turn that shows the listing (with the first
    // screen's tiles read). The listing itself is read in between, off it.
    auto mainThreadRowsOfAnImportInto = [&](int rowCount) -> std::uint64_t {
        auto target = makeGallery("/api/v2/album/G" + std::to_string(rowCount));
        std::vector<std::tuple<std::string, std::int16_t, double>> rows;
        for (int i = 0; i < rowCount; ++i) rows.emplace_back("IMG_" + std::to_string(i) + ".jpg", i % 3 == 0 ? 4 : 0, i);
        addRows(*target, rows);
        reads.pending.clear();
        reads.firstRowsAsked.clear();
        *pane = FirstScreenPane{};
        makeSource(target);

        std::uint64_t before = rowsRead();
        NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued);
        std::uint64_t onMain = rowsRead() - before;
        EXPECT_EQ(reads.pending.size(), 1u);
        auto listing = readNow(*target);
        before = rowsRead();
        reads.answer(0, std::move(listing));
        onMain += rowsRead() - before;

        int shown = 0;
        for (int s = 0; s < source->numberOfSections(); ++s) shown += source->numberOfItems(s);
        EXPECT_EQ(shown, rowCount) << "every row is shown";
        EXPECT_EQ(pane->reloads, 1);
        EXPECT_EQ(pane->tilesRead, FirstScreenPane::kTilesOnScreen);
        source.reset();
        return onMain;
    };
    const auto small = mainThreadRowsOfAnImportInto(10);
    const auto large = mainThreadRowsOfAnImportInto(2000);
    EXPECT_LE(small, static_cast<std::uint64_t>(FirstScreenPane::kTilesOnScreen)) << "only the tiles on screen";
    EXPECT_EQ(large, small) << "the main thread read " << large << " rows for 2,000 against " << small << " for 10";
}

TEST_F(UploadAlbumListingTest, AListingOvertakenByAnotherReloadIsDroppedAndReadAgain) {
    auto target = makeGallery("/api/v2/album/G");
    addRows(*target, {{"first.jpg", 0, 1}});
    makeSource(target);
    source->reloadUploads();
    ASSERT_EQ(reads.pending.size(), 1u);
    auto overtaken = readNow(*target);

    // More files queued while the first read is out.
    addRows(*target, {{"second.jpg", 4, 2}});
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued);
    EXPECT_EQ(reads.pending.size(), 1u) << "one read at a time";

    reads.answer(0, std::move(overtaken));
    EXPECT_EQ(pane->reloads, 0) << "a listing read before the last reload is never shown";
    EXPECT_EQ(source->numberOfItems(0), 0);
    EXPECT_EQ(source->appliedListings(), 0u);
    EXPECT_TRUE(source->isReadingFirstContent()) << "no rows shown yet: the pane must not call the gallery empty";
    ASSERT_EQ(reads.pending.size(), 2u) << "the later reload is read when the earlier read is back";

    reads.answer(1, readNow(*target));
    EXPECT_EQ(pane->reloads, 1);
    EXPECT_FALSE(source->isReadingFirstContent());
    EXPECT_EQ(namesIn(0), std::vector<std::string>{"first.jpg"});
    EXPECT_EQ(namesIn(4), std::vector<std::string>{"second.jpg"});

    // A read answered after its source went reaches nothing.
    source->reloadUploads();
    ASSERT_EQ(reads.pending.size(), 3u);
    source.reset();
    reads.answer(2, readNow(*target));
    EXPECT_EQ(pane->reloads, 1);
}

TEST_F(UploadAlbumListingTest, ARowChangedSinceItsListingWasReadShowsItsNewState) {
    struct Case {
        const char* what;
        bool changedBeforeTheReload;  // else while the listing is read
        bool saved;
    };
    const std::vector<Case> cases = {
        {"completed and saved while the listing is read", false, true},
        {"completed while the listing is read, not saved yet", false, false},
        {"completed before the reload, not saved yet", true, false},
    };
    int galleryNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = makeGallery("/api/v2/album/C" + std::to_string(++galleryNumber));
        addRows(*target, {{"running.jpg", 1, 3}, {"waiting.jpg", 0, 2}, {"done.jpg", 4, 1}});
        reads.pending.clear();
        reads.firstRowsAsked.clear();
        *pane = FirstScreenPane{};
        makeSource(target);
        auto running = store->mainContext()->fetch<UploadEntity>(
            FetchRequest(UploadEntity::entityDescription())
                .whereRelated(UploadEntity::Attribute::album, target->objectID())
                .whereText(UploadEntity::Attribute::sourceFileURL, (dir.path() / "running.jpg").string()));
        ASSERT_EQ(running.size(), 1u);
        auto complete = [&] {
            running[0]->setRawStatus(4);
            if (c.saved) store->mainContext()->save();
            NotificationCenter::defaultCenter().post(UploadNotification::uploadCompleted, nullptr,
                                                     UserInfo{{UploadNotificationKey::upload, running[0]}});
        };

        if (c.changedBeforeTheReload) complete();
        source->reloadUploads();
        ASSERT_EQ(reads.pending.size(), 1u);
        auto listing = readNow(*target);
        if (!c.changedBeforeTheReload) complete();
        reads.answer(0, std::move(listing));

        EXPECT_EQ(namesIn(0), std::vector<std::string>{"waiting.jpg"});
        EXPECT_EQ(namesIn(4), (std::vector<std::string>{"running.jpg", "done.jpg"})) << "newest start first";
        EXPECT_EQ(source->sectionHeader(4).label, "COMPLETED (2)");
        store->mainContext()->rollback();
        source.reset();
    }
}

TEST_F(UploadAlbumListingTest, SlicesOfAChoiceArePlacedWithoutReadingTheGalleryAgain) {
    // A large choice is queued in slices. What each slice costs must not
    // grow with the rows the gallery already holds: no read of the listing,
    // and the same rows read on the main thread, at 10 rows as at 2,000.
    struct Cost {
        std::size_t listingReads = 0;
        std::uint64_t rowsRead = 0;
    };
    auto queueSlicesInto = [&](int rowsHeld) -> Cost {
        auto target = makeGallery("/api/v2/album/S" + std::to_string(rowsHeld));
        std::vector<std::tuple<std::string, std::int16_t, double>> held;
        for (int i = 0; i < rowsHeld; ++i) held.emplace_back("held_" + std::to_string(i) + ".jpg", i % 2 == 0 ? 4 : 0, i);
        addRows(*target, held);
        showListingOf(target);
        Cost cost;
        for (int slice = 0; slice < 3; ++slice) {
            std::vector<std::tuple<std::string, std::int16_t, double>> files;
            for (int i = 0; i < 4; ++i) {
                files.emplace_back("slice" + std::to_string(slice) + "_" + std::to_string(i) + ".jpg", 0,
                                   100'000 + slice * 10 + i);
            }
            auto queued = addRows(*target, files);
            const auto before = rowsRead();
            const std::size_t readsBefore = reads.pending.size();
            postQueued(target, std::move(queued));
            cost.rowsRead += rowsRead() - before;
            cost.listingReads += reads.pending.size() - readsBefore;
        }
        int shown = 0;
        for (int s = 0; s < source->numberOfSections(); ++s) shown += source->numberOfItems(s);
        EXPECT_EQ(shown, rowsHeld + 12) << "every row is shown";
        const auto names = namesIn(0);
        EXPECT_GE(names.size(), 3u);
        if (names.size() >= 3) {
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
                      (std::vector<std::string>{"slice2_3.jpg", "slice2_2.jpg", "slice2_1.jpg"}))
                << "the latest start first";
        }
        EXPECT_EQ(pane->reloads, 4) << "the first listing, then one per slice";
        EXPECT_EQ(pane->tilesRead, 4 * FirstScreenPane::kTilesOnScreen);
        source.reset();
        return cost;
    };
    const auto small = queueSlicesInto(10);
    const auto large = queueSlicesInto(2000);
    EXPECT_EQ(small.listingReads, 0u);
    EXPECT_EQ(large.listingReads, 0u) << "the gallery's rows were read again for a slice";
    EXPECT_EQ(large.rowsRead, small.rowsRead) << large.rowsRead << " rows read at 2,000 against " << small.rowsRead << " at 10";
}

TEST_F(UploadAlbumListingTest, QueuedRowsTheListingCannotTakeAsNamedAreReadWithTheRest) {
    struct Case {
        const char* what;
        bool otherGallery;     // the rows were queued into another gallery
        bool newsFirst;        // a queued row's start was said before its queueing
        bool named;            // the notification names the rows
        bool whileReading;     // a listing is being read
        std::size_t reads;     // listing reads from the queueing on, that one's included
    };
    const std::vector<Case> cases = {
        {"named rows of this gallery", false, false, true, false, 0},
        {"another gallery's rows", true, false, true, false, 0},
        {"a row started before its queueing was said", false, true, true, false, 1},
        {"rows not named", false, false, false, false, 1},
        {"rows named while a listing is read: read again once it is back", false, false, true, true, 2},
    };
    int galleryNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = makeGallery("/api/v2/album/Q" + std::to_string(++galleryNumber));
        auto other = makeGallery("/api/v2/album/O" + std::to_string(galleryNumber));
        addRows(*target, {{"held.jpg", 4, 1}});
        showListingOf(target);
        auto queued = addRows(c.otherGallery ? *other : *target, {{"new.jpg", 0, 2}});
        if (c.newsFirst) {
            auto started = store->mainContext()->existing<UploadEntity>(queued[0].id);
            ASSERT_TRUE(started);
            started->setRawStatus(1);
            store->mainContext()->save();
            NotificationCenter::defaultCenter().post(UploadNotification::uploadStarted, nullptr,
                                                     UserInfo{{UploadNotificationKey::upload, started}});
        }
        const std::size_t readsBefore = reads.pending.size();
        if (c.whileReading) source->reloadUploads();
        if (c.named) {
            postQueued(c.otherGallery ? other : target, queued);
        } else {
            NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued);
        }
        // Every read is answered as the store reads now; an answer may ask another.
        for (std::size_t read = readsBefore; read < reads.pending.size(); ++read) reads.answer(read, readNow(*target));
        EXPECT_EQ(reads.pending.size() - readsBefore, c.reads);
        const bool shows = !c.otherGallery;
        EXPECT_EQ(namesIn(0), shows ? std::vector<std::string>{"new.jpg"} : std::vector<std::string>{});
        EXPECT_EQ(namesIn(4), std::vector<std::string>{"held.jpg"});
        source.reset();
    }
}

TEST(GalleryUploadListing, RowsKeepTheStoresOrderAmongEqualStartsAndAMovedRowGoesBehindThem) {
    auto id = [](std::int64_t key) { return ObjectID{&UploadEntity::entityDescription(), key}; };
    auto listing = GalleryUploadListing::fromRows({
        {{id(1), 5}, 0}, {{id(2), 7}, 0}, {{id(3), 5}, 0}, {{id(4), 5}, 4}, {{id(5), 9}, 4},
    });
    auto keys = [&](int section) {
        std::vector<std::int64_t> found;
        for (const auto& entry : listing.section(section)) found.push_back(entry.id.key);
        return found;
    };
    EXPECT_EQ(keys(0), (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_EQ(keys(4), (std::vector<std::int64_t>{5, 4}));
    for (std::int64_t key = 1; key <= 5; ++key) {
        const auto place = listing.find(id(key));
        ASSERT_TRUE(place) << key;
        EXPECT_EQ(listing.section(place->section)[static_cast<std::size_t>(place->item)].id, id(key));
    }
    EXPECT_FALSE(listing.find(id(6)));

    // Row 1 completes: behind row 4, which started at the same moment.
    EXPECT_EQ(listing.place(id(1), 4, 5), (UploadIndexPath{4, 2}));
    EXPECT_EQ(keys(0), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(keys(4), (std::vector<std::int64_t>{5, 4, 1}));
    EXPECT_EQ(listing.find(id(1)), (UploadIndexPath{4, 2}));
    EXPECT_EQ(listing.find(id(3)), (UploadIndexPath{0, 1}));
    listing.remove(id(5));
    EXPECT_EQ(keys(4), (std::vector<std::int64_t>{4, 1}));
    EXPECT_FALSE(listing.find(id(5)));
    EXPECT_EQ(listing.size(), 4u);
}

// A gallery opened shows its first screen from its first rows and its
// sections' counts before the whole listing is read; the whole listing then
// takes over, and a row that changed while it was read keeps its new state.
TEST_F(UploadAlbumListingTest, AnOpenedGalleryShowsItsFirstRowsBeforeTheRestAndLosesNoChangeMeanwhile) {
    constexpr int kCompleted = 600;
    auto target = makeGallery("/api/v2/album/Big");
    std::vector<std::tuple<std::string, std::int16_t, double>> rows = {
        {"running.jpg", 1, 100'000}, {"waiting.jpg", 0, 100'001}, {"twin.jpg", 7, 50}};
    for (int i = 0; i < kCompleted; ++i) rows.emplace_back("done_" + std::to_string(i) + ".jpg", 4, i);
    addRows(*target, rows);
    makeSource(target);
    source->reloadUploads();
    ASSERT_EQ(reads.pending.size(), 1u);
    ASSERT_EQ(reads.firstRowsAsked.size(), 1u);
    const std::size_t asked = reads.firstRowsAsked[0];
    ASSERT_GT(asked, 0u) << "a gallery showing nothing asks its first rows";
    ASSERT_LT(asked, static_cast<std::size_t>(kCompleted)) << "the test needs rows left to read";

    reads.answerFirstRows(0, readFirstNow(*target, asked));
    EXPECT_EQ(pane->reloads, 1) << "the first screen is shown before the whole listing";
    EXPECT_EQ(pane->tilesRead, FirstScreenPane::kTilesOnScreen) << "its tiles are there to read";
    EXPECT_FALSE(source->isReadingFirstContent());
    EXPECT_FALSE(source->holdsEveryRow());
    EXPECT_EQ(namesIn(0), (std::vector<std::string>{"waiting.jpg", "running.jpg"}));
    EXPECT_EQ(namesIn(1), std::vector<std::string>{"twin.jpg"});
    EXPECT_EQ(source->numberOfItems(4), kCompleted) << "the scroll range counts every row from the start";
    EXPECT_EQ(source->sectionHeader(4).label, "COMPLETED (600)");
    const auto firstShown = namesIn(4);
    ASSERT_EQ(firstShown.size(), static_cast<std::size_t>(kCompleted));
    const std::size_t heldCompleted = asked - 3;
    for (std::size_t i = 0; i < firstShown.size(); ++i) {
        const std::string expected =
            i < heldCompleted ? "done_" + std::to_string(kCompleted - 1 - static_cast<int>(i)) + ".jpg" : "?";
        ASSERT_EQ(firstShown[i], expected) << "place " << i << ": held rows newest first, the rest blank until read";
    }

    // The rest is read; meanwhile the running file completes, saved after
    // the read took its rows.
    auto whole = readNow(*target);
    auto running = store->mainContext()->fetch<UploadEntity>(
        FetchRequest(UploadEntity::entityDescription())
            .whereRelated(UploadEntity::Attribute::album, target->objectID())
            .whereText(UploadEntity::Attribute::sourceFileURL, (dir.path() / "running.jpg").string()));
    ASSERT_EQ(running.size(), 1u);
    running[0]->setRawStatus(4);
    store->mainContext()->save();
    NotificationCenter::defaultCenter().post(UploadNotification::uploadCompleted, nullptr,
                                             UserInfo{{UploadNotificationKey::upload, running[0]}});
    reads.answer(0, std::move(whole));

    EXPECT_TRUE(source->holdsEveryRow());
    EXPECT_EQ(pane->reloads, 2);
    EXPECT_EQ(namesIn(0), std::vector<std::string>{"waiting.jpg"});
    const auto completed = namesIn(4);
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(kCompleted + 1));
    EXPECT_EQ(completed.front(), "running.jpg") << "the change made while the rest was read is kept";
    EXPECT_EQ(completed.back(), "done_0.jpg");
    EXPECT_EQ(std::count(completed.begin(), completed.end(), "?"), 0) << "every row is read";
    EXPECT_EQ(source->sectionHeader(4).label, "COMPLETED (601)");
    EXPECT_EQ(reads.pending.size(), 1u) << "no further read";

    // A reload of a gallery already shown reads the whole listing only.
    source->reloadUploads();
    ASSERT_EQ(reads.firstRowsAsked.size(), 2u);
    EXPECT_EQ(reads.firstRowsAsked[1], 0u);
}

// First rows that arrive behind a newer reload are never shown: that
// reload's listing is read next.
TEST_F(UploadAlbumListingTest, FirstRowsOvertakenByAnotherReloadAreNotShown) {
    auto target = makeGallery("/api/v2/album/Over");
    addRows(*target, {{"first.jpg", 4, 1}});
    makeSource(target);
    source->reloadUploads();
    ASSERT_EQ(reads.pending.size(), 1u);
    addRows(*target, {{"second.jpg", 0, 2}});
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued);
    reads.answerFirstRows(0, readFirstNow(*target, 1));
    EXPECT_EQ(pane->reloads, 0);
    EXPECT_TRUE(source->isReadingFirstContent());
    reads.answer(0, readNow(*target));
    ASSERT_EQ(reads.pending.size(), 2u);
    EXPECT_GT(reads.firstRowsAsked[1], 0u) << "still nothing shown: its first rows are asked again";
    reads.answer(1, readNow(*target));
    EXPECT_EQ(pane->reloads, 1);
    EXPECT_EQ(namesIn(0), std::vector<std::string>{"second.jpg"});
    EXPECT_EQ(namesIn(4), std::vector<std::string>{"first.jpg"});
}

// The first rows come from the tally and a limited read per section: what
// is read does not grow with the gallery, and the rows are those the whole
// listing puts first, across the sections.
TEST_F(UploadAlbumListingTest, TheFirstRowsAreTheWholeListingsFirstAndReadWithoutEveryRow) {
    auto target = makeGallery("/api/v2/album/First");
    auto other = makeGallery("/api/v2/album/Other");
    std::vector<std::tuple<std::string, std::int16_t, double>> rows;
    // Starts repeat, so rows that started together keep the store's order.
    for (int i = 0; i < 2000; ++i) {
        const std::int16_t code = i % 500 == 0 ? 1 : i % 400 == 0 ? 5 : i % 300 == 0 ? 9 : i % 250 == 0 ? 6 : 4;
        rows.emplace_back("IMG_" + std::to_string(i) + ".jpg", code, i / 3);
    }
    addRows(*target, rows);
    addRows(*other, {{"elsewhere.jpg", 1, 5000}});
    const auto whole = readNow(*target);
    ASSERT_TRUE(whole.isWhole());
    for (std::size_t asked : {std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{60}, std::size_t{5000}}) {
        SCOPED_TRACE(asked);
        const auto before = rowsRead();
        const auto first = readFirstNow(*target, asked);
        const auto read = rowsRead() - before;
        // At most the rows asked of each of the five status codes stored.
        EXPECT_LE(read, asked * 5) << "only the first rows are read";
        EXPECT_EQ(first.isWhole(), asked >= 2000);
        std::size_t left = asked;
        for (int s = 0; s < uploadSectionCount; ++s) {
            EXPECT_EQ(first.count(s), whole.count(s)) << "section " << s;
            const std::size_t held = std::min(left, whole.section(s).size());
            left -= held;
            ASSERT_EQ(first.section(s).size(), held) << "section " << s;
            for (std::size_t i = 0; i < held; ++i) {
                EXPECT_EQ(first.section(s)[i].id, whole.section(s)[i].id) << "section " << s << " place " << i;
            }
        }
    }
}

// The store's reader hands the first rows over before the whole listing.
TEST_F(UploadAlbumListingTest, TheStoresReaderHandsTheFirstRowsFirst) {
    auto target = makeGallery("/api/v2/album/Loaded");
    std::vector<std::tuple<std::string, std::int16_t, double>> rows;
    for (int i = 0; i < 40; ++i) rows.emplace_back("IMG_" + std::to_string(i) + ".jpg", i < 5 ? 0 : 4, i);
    addRows(*target, rows);
    // Asked no first rows, or more than the gallery has: one listing, whole.
    for (std::size_t firstRows : {std::size_t{0}, std::size_t{10}, std::size_t{40}}) {
        SCOPED_TRACE(firstRows);
        std::vector<std::optional<GalleryUploadListing>> arrived;
        loadGalleryUploadListing(store, target->objectID(), firstRows,
                                 [&](std::optional<GalleryUploadListing> listing) { arrived.push_back(std::move(listing)); });
        ASSERT_TRUE(mainQueue().runUntil([&] { return !arrived.empty() && arrived.back() && arrived.back()->isWhole(); }));
        // The whole listing is the reader's last post.
        mainQueue().runPending();
        ASSERT_EQ(arrived.size(), firstRows > 0 && firstRows < 40 ? 2u : 1u);
        if (arrived.size() == 2) {
            ASSERT_TRUE(arrived[0]);
            EXPECT_FALSE(arrived[0]->isWhole());
            EXPECT_EQ(arrived[0]->size(), firstRows);
            EXPECT_EQ(arrived[0]->count(0), 5u);
            EXPECT_EQ(arrived[0]->count(4), 35u);
        }
        EXPECT_EQ(arrived.back()->size(), 40u);
    }
}

// A status's first rows come from the store's index in the order listed:
// no sort of every row of the status (most of a large gallery is completed).
TEST_F(UploadAlbumListingTest, AStatusesFirstRowsAreReadInOrderFromTheIndex) {
    auto target = makeGallery("/api/v2/album/Plan");
    const auto request = galleryFirstRowsRequest(target->objectID(), 4, 10);
    const auto filter = sqlFilter(request);
    std::string plan;
    store->persistentStore()->withConnection([&](SqliteConnection& connection) {
        auto& statement = connection.prepare("EXPLAIN QUERY PLAN " + request.entity->selectSQL() + filter.clause +
                                             sqlOrderBy(request) + " LIMIT 10");
        while (statement.step()) plan += std::get<std::string>(statement.column(3)) + "\n";
        statement.reset();
    });
    EXPECT_NE(plan.find("INDEX UploadEntity_album_rawStatus_dateStarted (album=? AND rawStatus=?)"), std::string::npos)
        << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
}

TEST(GalleryUploadListing, AListingOfTheFirstRowsCountsTheRowsNotReadYet) {
    auto id = [](std::int64_t key) { return ObjectID{&UploadEntity::entityDescription(), key}; };
    auto listing = GalleryUploadListing::fromFirstRows({{{id(1), 9}, 0}, {{id(2), 8}, 4}, {{id(3), 7}, 4}},
                                                      {1, 0, 0, 0, 10});
    EXPECT_FALSE(listing.isWhole());
    EXPECT_EQ(listing.count(0), 1u);
    EXPECT_EQ(listing.count(4), 10u);
    EXPECT_EQ(listing.section(4).size(), 2u);
    // A row older than those held goes behind them, ahead of the rows not read.
    EXPECT_EQ(listing.place(id(1), 4, 1), (UploadIndexPath{4, 2}));
    EXPECT_EQ(listing.count(0), 0u);
    EXPECT_EQ(listing.count(4), 11u);
    // Counts below the rows given count those.
    EXPECT_TRUE(GalleryUploadListing::fromFirstRows({{{id(1), 9}, 0}}, {0, 0, 0, 0, 0}).isWhole());
    EXPECT_EQ(GalleryUploadListing::fromFirstRows({{{id(1), 9}, 0}}, {0, 0, 0, 0, 0}).count(0), 1u);
}

}  // namespace
}  // namespace tolvane::test
