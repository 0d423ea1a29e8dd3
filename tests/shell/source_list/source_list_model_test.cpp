
/*
 * Tests how SourceListModel lays out and refreshes its rows. There are two section titles: the
 * account's folders and galleries, which are read off the main thread and arrive in one reset, and
 * the watched folders. Each test seeds the store or watches folders through SourceListFixture,
 * builds a model from services(), and reads rows back through indexForItem, rowCount and data
 * roles. Posted notifications change the model only when mainQueue().runPending() runs. Redraws
 * are paced once a frame, so tests that count them install a ManualClock and end a frame by
 * advancing it one FramePacer::kInterval, putting the real clock back on exit.
 */
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "platform/clock.h"
#include "shell/common/frame_pacer.h"
#include "shell/shell_text.h"
#include "source_list_fixture.h"
#include "store/entities/upload_entity.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

using shell::SourceListModel;
using shell::SourceRowKind;

class SourceListModelTest : public SourceListFixture {
protected:
    // The site's first root folder; the model gives it no row of its own, so tests use it only to
    // check that it is absent.
    ObjectID rootFolderID() { return site->rootFolders().front()->objectID(); }
    // Lists the items under parent in row order by asking itemForIndex for each row from zero to
    // rowCount; the dereference assumes each child row maps to an item.
    std::vector<SourceItem> childItems(const SourceListModel& model, const QModelIndex& parent) {
        std::vector<SourceItem> items;
        for (int row = 0; row < model.rowCount(parent); ++row) items.push_back(*model.itemForIndex(model.index(row, 0, parent)));
        return items;
    }
};

TEST_F(SourceListModelTest, WithoutARootFolderTheListHoldsTheTwoHeadersAndTheWatchedFolders) {
    const auto pictures = watch("Pictures");
    const auto camera = watch("Camera");
    // No seedAccountTree() here: the site has no root folder, so the manualUpload section has
    // nothing to read and stays empty.
    SourceListModel model(services());
    loaded(model);
    // Only the two section titles sit at the top level, manualUpload first and autoUpload second.
    ASSERT_EQ(model.rowCount(), 2);
    const auto site = model.index(0, 0);
    const auto watched = model.index(1, 0);
    EXPECT_EQ(*model.itemForIndex(site), SourceItem(TopLevelItem::manualUpload));
    EXPECT_EQ(*model.itemForIndex(watched), SourceItem(TopLevelItem::autoUpload));
    // A title's display text is its shell text in upper case.
    EXPECT_EQ(site.data().toString(), shell::text("site").toUpper());
    EXPECT_EQ(watched.data().toString(), shell::text("auto-upload").toUpper());
    EXPECT_FALSE(model.flags(site) & Qt::ItemIsSelectable) << "a section title cannot be chosen";
    EXPECT_EQ(model.rowCount(site), 0);
    // Pictures comes before Camera, the order they were watched in, not the order of their names.
    EXPECT_EQ(childItems(model, watched),
              (std::vector<SourceItem>{WatchedFolderItem{pictures}, WatchedFolderItem{camera}}));
    const auto first = model.index(0, 0, watched);
    EXPECT_EQ(first.data().toString(), "Pictures");
    // A watched folder's subtitle is its folder's URL as a string.
    EXPECT_EQ(first.data(SourceListModel::SubtitleRole).toString(), QString::fromStdString(pictures->url().string()));
    // With no error set, ErrorRole gives an invalid QVariant, not an empty string.
    EXPECT_FALSE(first.data(SourceListModel::ErrorRole).isValid());
}

TEST_F(SourceListModelTest, TheAccountsRootFolderHasNoRowAndFoldersComeBeforeGalleries) {
    seedAccountTree();
    SourceListModel model(services());
    loaded(model);
    const auto site = model.indexForItem(TopLevelItem::manualUpload);
    // The root folder's children are lifted straight under the section: folder A first, then the
    // deleted gallery, because folders come before galleries.
    EXPECT_EQ(childItems(model, site),
              (std::vector<SourceItem>{FolderItem{folderA->objectID()}, GalleryItem{deleted->objectID()}}));
    const auto a = model.indexForItem(FolderItem{folderA->objectID()});
    EXPECT_EQ(childItems(model, a),
              (std::vector<SourceItem>{FolderItem{folderB->objectID()}, GalleryItem{galleryH->objectID()}}));
    const auto g = model.indexForItem(GalleryItem{galleryG->objectID()});
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.data().toString(), "G");
    EXPECT_EQ(g.data(SourceListModel::KindRole).toInt(), static_cast<int>(SourceRowKind::gallery));
    // G is two levels under A: G's parent is B and B's parent is A.
    EXPECT_EQ(model.parent(model.parent(g)), a);
    // sectionOf walks up from a row to the title it sits under.
    EXPECT_EQ(model.sectionOf(g), TopLevelItem::manualUpload);
    EXPECT_FALSE(model.indexForItem(FolderItem{rootFolderID()}).isValid()) << "the root folder has no row";
}

TEST_F(SourceListModelTest, TheAccountsTreeIsReadOffTheMainThreadAndArrivesInOneReset) {
    seedAccountTree();
    // Many galleries stored through a context of their own, as a sync
    // leaves them: the main context holds none of them.
    constexpr int extra = 40;
    // A private context writes the 40 galleries under the root folder and saves them, so the main
    // context only hears of the merge.
    auto writer = dataManager->newPrivateContext("seed");
    writer->performAndWait([&] {
        auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", false, *writer);
        for (int i = 0; i < extra; ++i) {
            const auto uri = "/api/v2/node/extra" + std::to_string(i);
            auto made = URIEntity::fetchOrCreate<UploadAlbumEntity>(uri, true, *writer);
            made->setName("Extra " + std::to_string(i));
            made->setNodeID(uri);
            made->setParent(root);
        }
        writer->save();
    });
    // The writer is released before the model exists, so the galleries live only in the store.
    writer.reset();
    mainQueue().runPending();  // the save's merge into the main context
    const auto pictures = watch("Pictures");
    // The count of objects the main context holds before the model is built; the end of the test
    // checks that loading added fewer than five.
    const auto heldBefore = dataManager->mainContext()->registeredObjectCount();

    SourceListModel model(services());
    const auto site = model.indexForItem(TopLevelItem::manualUpload);
    // Right after construction the model is still waiting for its read, so the site section has no
    // rows.
    EXPECT_TRUE(model.isLoading());
    EXPECT_EQ(model.rowCount(site), 0) << "nothing of the account is read on the main thread";
    // Watched folders come from memory, so their rows exist before the read ends.
    EXPECT_TRUE(model.indexForItem(WatchedFolderItem{pictures}).isValid()) << "watched folders are in memory";
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    int rowsWhenLoaded = -1;
    // whenLoaded keeps its callback until the read lands; at that point the callback sees every
    // row at once.
    model.whenLoaded([&] { rowsWhenLoaded = model.rowCount(model.indexForItem(TopLevelItem::manualUpload)); });
    EXPECT_EQ(rowsWhenLoaded, -1) << "waits for the read";

    loaded(model);
    // The whole tree lands through a single modelReset, never row by row, so no rowsInserted is
    // seen.
    EXPECT_EQ(resets.count(), 1) << "every row in one reset";
    EXPECT_EQ(inserts.count(), 0);
    // 2 + extra is 42: folder A and the deleted gallery "Gone" from the seed, plus the 40 extra
    // galleries.
    EXPECT_EQ(rowsWhenLoaded, 2 + extra);
    EXPECT_EQ(model.rowCount(model.indexForItem(TopLevelItem::manualUpload)), 2 + extra);
    EXPECT_TRUE(model.indexForItem(GalleryItem{galleryG->objectID()}).isValid());
    EXPECT_TRUE(model.indexForItem(WatchedFolderItem{pictures}).isValid());
    // Rows are read when drawn: laying them out read no gallery into the
    // main context.
    EXPECT_LT(dataManager->mainContext()->registeredObjectCount(), heldBefore + 5);
    // Reads the display text of a row directly under the site section.
    const auto rowText = [&](int row) { return model.index(row, 0, model.indexForItem(TopLevelItem::manualUpload)).data().toString(); };
    EXPECT_EQ(rowText(0), "A") << "folders first";
    // Galleries sort by name, so every "Extra …" comes before "Gone" and the last row, at 1 + 40 =
    // 41, is "Gone".
    EXPECT_EQ(rowText(1), "Extra 0") << "then galleries by name";
    EXPECT_EQ(rowText(1 + extra), "Gone");
}

// A store whose reads answer when the test says: each read asked for
// waits here with its root folder.
struct HeldReads {
    // One read the model asked for: the root folder it names and the callback that delivers the
    // answer.
    struct Read {
        ObjectID root;
        std::function<void(std::optional<AccountTree>)> done;
    };
    // Reads in the order the model asked for them; a test answers one by calling its done.
    std::vector<Read> reads;
    void install(shell::SourceListServices& services) {
        // Replaces treeReader so nothing reaches the store; the read stays open until a test calls
        // its done.
        services.treeReader = [this](const ObjectID& root, std::function<void(std::optional<AccountTree>)> done) {
            reads.push_back({root, std::move(done)});
        };
    }
    // A tree with one row per id, in the order given.
    static AccountTree galleries(const std::vector<ObjectID>& ids) {
        AccountTree tree;
        for (const auto& id : ids) tree.rows.push_back({-1, false, id});
        return tree;
    }
};

TEST_F(SourceListModelTest, AReadAskedForWhileOneIsOnItsWayIsMadeOnceAfterItAndTheListWaitsForIt) {
    seedAccountTree();
    HeldReads held;
    auto withHeldReads = services();
    held.install(withHeldReads);
    SourceListModel model(withHeldReads);
    // Building the model asks for its first read at once.
    ASSERT_EQ(held.reads.size(), 1u);
    model.reloadAll();
    // Two reloads while the first read is out add no read of their own.
    model.reloadAll();
    EXPECT_EQ(held.reads.size(), 1u) << "one read at a time";
    bool whenLoadedRan = false;
    model.whenLoaded([&] { whenLoadedRan = true; });

    const auto site = [&] { return model.indexForItem(TopLevelItem::manualUpload); };
    // The first answer is shown as it stands, and because reloads were asked meanwhile, one more
    // read goes out.
    held.reads[0].done(HeldReads::galleries({galleryH->objectID()}));
    EXPECT_EQ(model.rowCount(site()), 1) << "the first answer is shown";
    ASSERT_EQ(held.reads.size(), 2u) << "the store is read once more for the reloads asked meanwhile";
    EXPECT_TRUE(model.isLoading());
    EXPECT_FALSE(whenLoadedRan) << "a read asked for is still out";

    // The second answer ends the loading: whenLoaded runs and both galleries are shown.
    held.reads[1].done(HeldReads::galleries({galleryG->objectID(), galleryH->objectID()}));
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(whenLoadedRan);
    EXPECT_EQ(model.rowCount(site()), 2);
    // The two reloads were merged into that one extra read.
    EXPECT_EQ(held.reads.size(), 2u);
}

TEST_F(SourceListModelTest, WithoutAnAccountTheRowsGoAtOnceAndAnAnswerForTheOldOneIsDropped) {
    seedAccountTree();
    HeldReads held;
    auto withHeldReads = services();
    held.install(withHeldReads);
    SourceListModel model(withHeldReads);
    ASSERT_EQ(held.reads.size(), 1u);
    // The first read is answered at once, so the list shows one gallery before the reload.
    held.reads[0].done(HeldReads::galleries({galleryH->objectID()}));
    const auto site = [&] { return model.indexForItem(TopLevelItem::manualUpload); };
    ASSERT_EQ(model.rowCount(site()), 1);
    model.reloadAll();
    ASSERT_EQ(held.reads.size(), 2u);

    // Signed out while the read is out: the account's folders are deleted.
    auto context = dataManager->mainContext();
    // B, then A, then the root folder are deleted and saved while the reload's read is still out.
    for (const auto& folder : {folderB, folderA}) context->deleteObject(folder);
    context->deleteObject(URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", false, *context));
    context->save();
    // With no root folder left, reloadSiteContent clears the rows at once and asks for no read.
    model.reloadSiteContent();
    EXPECT_FALSE(model.isLoading()) << "no root folder: nothing to read";
    EXPECT_EQ(model.rowCount(site()), 0) << "the old account's rows go at once";
    EXPECT_EQ(held.reads.size(), 2u);

    // The old read's answer arrives late and leaves the list empty.
    held.reads[1].done(HeldReads::galleries({galleryH->objectID()}));
    EXPECT_EQ(model.rowCount(site()), 0) << "an answer for the old account is dropped";
    EXPECT_FALSE(model.isLoading());
}

TEST_F(SourceListModelTest, QueuedUploadsRedrawTheGalleryAndItsAncestorsOnly) {
    seedAccountTree();
    SourceListModel model(services());
    loaded(model);
    // Records each item the model reports as changed, in order.
    ChangeRecorder changed(model);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // uploadsQueued names galleryG among its albums.
    NotificationCenter::defaultCenter().post(
        UploadNotification::uploadsQueued, nullptr,
        UserInfo{{UploadNotificationKey::albums, std::vector<std::shared_ptr<UploadAlbumEntity>>{galleryG}}});
    // Posting alone changes nothing; the handling waits for the main queue.
    EXPECT_TRUE(changed.items.empty()) << "the model changes on the main queue's turn";
    mainQueue().runPending();
    // The gallery first, then each folder above it; the root folder and
    // the section have no pie to redraw.
    EXPECT_EQ(changed.items,
              (std::vector<SourceItem>{GalleryItem{galleryG->objectID()}, FolderItem{folderB->objectID()},
                                       FolderItem{folderA->objectID()}}));
    // A gallery already in the tree is redrawn in place; the model is not reset.
    EXPECT_EQ(reset.count(), 0) << "no rebuild for a known gallery";
}

// While uploads drain, a gallery's files start and end many times a frame,
// each news in a main-queue turn of its own: its row and its folders'
// rows are redrawn once a frame, the first news at once, the last one with
// the frame after it (a redraw reads the rows as they are then).
TEST_F(SourceListModelTest, AGallerysNewsIsRedrawnOnceAFrameAndTheLastOneWithTheNextFrame) {
    seedAccountTree();
    // The manual clock stands still until the test advances it, so every news before an advance
    // falls in the same frame.
    ManualClock clock;
    setCurrentClock(&clock);
    // Restore puts the real clock back however the test leaves, including after a failed ASSERT.
    struct Restore {
        ~Restore() { setCurrentClock(nullptr); }
    } restore;
    SourceListModel model(services());
    loaded(model);
    ChangeRecorder changed(model);
    const std::vector<SourceItem> galleryAndFolders{GalleryItem{galleryG->objectID()}, FolderItem{folderB->objectID()},
                                                    FolderItem{folderA->objectID()}};
    // Posts uploadsQueued for the given galleries and runs the main queue's turns, one turn per
    // news.
    auto news = [&](const std::vector<std::shared_ptr<UploadAlbumEntity>>& galleries) {
        NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, nullptr,
                                                 UserInfo{{UploadNotificationKey::albums, galleries}});
        mainQueue().runPending();
    };

    // Twenty news in one frame: only the first is redrawn now, and the other nineteen wait.
    for (int turn = 0; turn < 20; ++turn) news({galleryG});
    EXPECT_EQ(changed.items, galleryAndFolders) << "the first news at once, the others wait for the next frame";

    // Gallery H shares folder A with G: A is redrawn once for both.
    news({galleryH});
    // One interval ends the frame and redraws G, B and A once more, then H. A is not repeated for
    // H, so the list holds 3 + 3 + 1 = 7 items.
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    std::vector<SourceItem> expected = galleryAndFolders;
    expected.insert(expected.end(), galleryAndFolders.begin(), galleryAndFolders.end());
    expected.push_back(GalleryItem{galleryH->objectID()});
    EXPECT_EQ(changed.items, expected);

    // Nothing new: no more redraws, however long it waits.
    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    EXPECT_EQ(changed.items.size(), expected.size());
}

// A manual drain posts each row's start and end on the main thread, two
// for every file. Each notes the row's gallery for the next frame where it
// is posted: no main-queue turn per news (an event of the loop and a copy
// of the news each), whether the gallery holds ten rows or ten thousand;
// the frame still redraws the gallery and its folders once, after the
// last news.
class SourceListRowNewsTest : public SourceListModelTest, public ::testing::WithParamInterface<int> {};

TEST_P(SourceListRowNewsTest, ARowsStartAndEndTakeNoTurnOfTheirOwnAndTheFrameRedrawsOnce) {
    seedAccountTree();
    std::vector<std::filesystem::path> files;
    // GetParam files named photo-0.jpg onward under the fixture's directory, all in gallery G.
    for (int file = 0; file < GetParam(); ++file) files.push_back(dir.path() / ("photo-" + std::to_string(file) + ".jpg"));
    auto context = dataManager->mainContext();
    // One upload row per file; the size check makes sure each file got a row.
    const auto rows = UploadEntity::findOrCreateAll(files, galleryG->uri(), *context);
    ASSERT_EQ(rows.size(), files.size());
    context->save();
    ManualClock clock;
    setCurrentClock(&clock);
    struct Restore {
        ~Restore() { setCurrentClock(nullptr); }
    } restore;
    SourceListModel model(services());
    loaded(model);
    ChangeRecorder changed(model);
    const std::vector<SourceItem> galleryAndFolders{GalleryItem{galleryG->objectID()}, FolderItem{folderB->objectID()},
                                                    FolderItem{folderA->objectID()}};
    // Posts a row's news and returns what runPending returns, which the test adds up as main-queue
    // turns run.
    auto news = [&](const char* name, const std::shared_ptr<UploadEntity>& row) {
        NotificationCenter::defaultCenter().post(name, nullptr, UserInfo{{UploadNotificationKey::upload, row}});
        return mainQueue().runPending();
    };
    // The first row's start is redrawn at once and opens the frame.
    news(UploadNotification::uploadStarted, rows.front());
    ASSERT_EQ(changed.items, galleryAndFolders) << "the first news at once; the frame starts with it";

    std::size_t turns = 0;
    for (int file = 0; file < 50; ++file) {
        // The rows are used in turn modulo their count: with 10 rows the 50 passes go round five
        // times, and with 10,000 only the first 50 are used.
        const auto& row = rows[static_cast<std::size_t>(file) % rows.size()];
        turns += news(UploadNotification::uploadStarted, row);
        turns += news(UploadNotification::uploadCompleted, row);
    }
    // A row's news runs no main-queue task, so the sum stays zero for both parameters.
    EXPECT_EQ(turns, 0u) << "a row's news runs no main-queue task of its own";
    EXPECT_EQ(changed.items, galleryAndFolders) << "nothing redrawn within the frame";

    clock.advance(shell::FramePacer::kInterval);
    // Ending the frame redraws G, B and A once, for a total of six items.
    mainQueue().runPending();
    std::vector<SourceItem> expected = galleryAndFolders;
    expected.insert(expected.end(), galleryAndFolders.begin(), galleryAndFolders.end());
    EXPECT_EQ(changed.items, expected) << "the frame redraws the gallery and its folders once";

    // Posted on another thread, the news still reaches the model on the
    // main queue only.
    std::thread([&] {
        NotificationCenter::defaultCenter().post(UploadNotification::uploadCompleted, nullptr,
                                                 UserInfo{{UploadNotificationKey::upload, rows.front()}});
    }).join();
    // The post from that thread left exactly one task on the main queue.
    EXPECT_EQ(mainQueue().pendingCount(), 1u) << "handed to the main queue";
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    // The next frame adds one more redraw of the gallery and its two folders: 6 + 3 = 9 items.
    EXPECT_EQ(changed.items.size(), expected.size() + galleryAndFolders.size());
}

// A short gallery and a long one: both must show zero turns and one redraw per frame.
INSTANTIATE_TEST_SUITE_P(Rows, SourceListRowNewsTest, ::testing::Values(10, 10'000));

TEST_F(SourceListModelTest, AGalleryDeletedOnTheServiceIsDimmedAndShowsNoPie) {
    seedAccountTree();
    SourceListModel model(services());
    loaded(model);
    const auto gone = model.indexForItem(GalleryItem{deleted->objectID()});
    const auto kept = model.indexForItem(GalleryItem{galleryG->objectID()});
    // DeletedRole marks only the gallery deleted on the service.
    EXPECT_TRUE(gone.data(SourceListModel::DeletedRole).toBool());
    EXPECT_FALSE(kept.data(SourceListModel::DeletedRole).toBool());
    // A deleted gallery has no pie, so PieRole is invalid for it.
    EXPECT_FALSE(gone.data(SourceListModel::PieRole).isValid());
    EXPECT_TRUE(gone.data(Qt::AccessibleDescriptionRole).toString().contains(shell::text("source_list_deleted")));
}

TEST_F(SourceListModelTest, AWatchedFolderThatMetAnErrorRedrawsItsRowWithTheErrorsText) {
    const auto pictures = watch("Pictures");
    const auto camera = watch("Camera");
    SourceListModel model(services());
    loaded(model);
    ChangeRecorder changed(model);
    const auto error = FolderError::notAttached();
    // The error is set on the folder before the notification, so the redraw reads it.
    camera->setError(error);
    // The notification names camera as its object, and only camera's row is redrawn.
    NotificationCenter::defaultCenter().post(AutoUploadFolderNotification::folderEncounteredError, camera.get());
    mainQueue().runPending();
    EXPECT_EQ(changed.items, (std::vector<SourceItem>{WatchedFolderItem{camera}}));
    const auto row = model.indexForItem(WatchedFolderItem{camera});
    EXPECT_EQ(row.data(SourceListModel::ErrorRole).toString(), QString::fromStdString(error.errorDescription()));
    // Makes sure the text comparison above compared real text, not two empty strings.
    EXPECT_FALSE(error.errorDescription().empty());
    EXPECT_FALSE(model.indexForItem(WatchedFolderItem{pictures}).data(SourceListModel::ErrorRole).isValid());
}

TEST_F(SourceListModelTest, AnAddedWatchedFolderIsAskedToBeSelectedAndARemovedOneGivesWayToTheFirst) {
    const auto pictures = watch("Pictures");
    SourceListModel model(services());
    loaded(model);
    // Created after loading, so only selections asked for from here on are counted.
    QSignalSpy wanted(&model, &SourceListModel::selectionRequested);
    // Watching a folder after loading adds its row and asks for it to be selected at once.
    const auto camera = watch("Camera");
    ASSERT_EQ(wanted.count(), 1);
    EXPECT_EQ(wanted.at(0).at(0).value<SourceItem>(), SourceItem(WatchedFolderItem{camera}));
    EXPECT_TRUE(model.indexForItem(WatchedFolderItem{camera}).isValid());
    folders->remove(camera);
    // The removal reaches the model on the main queue; its row goes, and the selection request
    // falls to Pictures, the first watched folder left.
    mainQueue().runPending();
    ASSERT_EQ(wanted.count(), 2);
    EXPECT_EQ(wanted.at(1).at(0).value<SourceItem>(), SourceItem(WatchedFolderItem{pictures}));
    EXPECT_FALSE(model.indexForItem(WatchedFolderItem{camera}).isValid());
}

TEST_F(SourceListModelTest, ChangedSiteContentRebuildsFromTheStore) {
    SourceListModel model(services());
    loaded(model);
    // No root folder yet, so the site section starts empty.
    EXPECT_EQ(model.rowCount(model.indexForItem(TopLevelItem::manualUpload)), 0);
    seedAccountTree();
    // Seeded after the model exists: only a reload followed by loading again shows A and the
    // deleted gallery.
    model.reloadSiteContent();
    loaded(model);
    EXPECT_EQ(model.rowCount(model.indexForItem(TopLevelItem::manualUpload)), 2);
    auto context = dataManager->mainContext();
    context->deleteObject(galleryH);
    context->save();
    // kSiteContentChangedNotification makes the model read the store again on the main queue's
    // turn.
    NotificationCenter::defaultCenter().post(kSiteContentChangedNotification);
    mainQueue().runPending();
    loaded(model);
    EXPECT_FALSE(model.indexForItem(GalleryItem{galleryH->objectID()}).isValid());
    // A keeps only B once H is gone.
    EXPECT_EQ(model.rowCount(model.indexForItem(FolderItem{folderA->objectID()})), 1);
}

// A watched folder's row says what its bar and the tray say while files of
// it wait to be sent again or were not sent, and nothing while all is well.
TEST(SourceListWatchedRowWaitText, SaysTheWaitingFilesAndWhyOnlyWhileFilesWait) {
    using Kind = AutoUploadWorkState::Kind;
    // The reason text the retrying states carry.
    const std::string reason = "The service cannot be reached. Check your internet connection.";
    struct Case {
        const char* name;
        std::optional<AutoUploadWorkState> state;
        std::optional<std::string> text;
    };
    // Text is given only while files wait or were not sent. For example, counted(idle, 16, 20, 4)
    // reads "16 of 20 files uploaded, 4 not sent", and retrying with 0 waiting gives nothing.
    const Case cases[] = {
        {"no state", std::nullopt, std::nullopt},
        {"idle", AutoUploadWorkState::counted(Kind::idle, 2, 2), std::nullopt},
        {"uploading", AutoUploadWorkState::counted(Kind::uploading, 2, 5), std::nullopt},
        {"scanning", AutoUploadWorkState::of(Kind::scanning), std::nullopt},
        {"retrying, none left", AutoUploadWorkState::retrying(2, 5, 0, reason), std::nullopt},
        {"not sent at rest", AutoUploadWorkState::counted(Kind::idle, 16, 20, 4), "16 of 20 files uploaded, 4 not sent"},
        {"not sent while others wait", AutoUploadWorkState::retrying(2, 9, 3, reason, 4),
         "3 files wait to be sent again, 4 not sent. " + reason},
        {"three wait", AutoUploadWorkState::retrying(2, 5, 3, reason), "3 files wait to be sent again. " + reason},
        {"one waits", AutoUploadWorkState::retrying(0, 1, 1, reason), "1 file waits to be sent again. " + reason},
    };
    // Each case's name is printed with its failure.
    for (const auto& c : cases) EXPECT_EQ(watchedRowWaitText(c.state), c.text) << c.name;
}

TEST_F(SourceListModelTest, AWatchedFoldersRowSaysItsFilesWaitAndAnAutomaticUploadRedrawsIt) {
    ManualClock clock;
    setCurrentClock(&clock);
    struct Restore {
        ~Restore() { setCurrentClock(nullptr); }
    } restore;
    const auto pictures = watch("Pictures");
    const auto camera = watch("Camera");
    const std::string reason = "The service cannot be reached. Check your internet connection.";
    // Each folder's work state, keyed by folder pointer; the test changes entries between posts.
    std::map<const AutoUploadFolder*, AutoUploadWorkState> states{
        {pictures.get(), AutoUploadWorkState::counted(AutoUploadWorkState::Kind::idle, 2, 2)},
        {camera.get(), AutoUploadWorkState::counted(AutoUploadWorkState::Kind::idle, 1, 1)}};
    auto withStates = services();
    // The model asks for a folder's state when it reads a row. A folder with no entry gets
    // nullopt.
    withStates.watchedFolderState = [&states](const AutoUploadFolderRef& folder) -> std::optional<AutoUploadWorkState> {
        auto found = states.find(folder.get());
        if (found == states.end()) return std::nullopt;
        return found->second;
    };
    SourceListModel model(withStates);
    loaded(model);
    const auto cameraRow = [&] { return model.indexForItem(WatchedFolderItem{camera}); };
    EXPECT_FALSE(cameraRow().data(SourceListModel::WaitingRole).isValid());
    // With no files waiting, the description is the up-to-date text and the count, with "file" in
    // the singular for 1.
    EXPECT_EQ(cameraRow().data(Qt::AccessibleDescriptionRole).toString(), "Up to date; 1 of 1 file uploaded");

    // An upload of the camera's ends in a failure: its files wait.
    ChangeRecorder changed(model);
    // Camera now has 3 of 4 files waiting to be sent again.
    states[camera.get()] = AutoUploadWorkState::retrying(1, 4, 3, reason);
    // autoUploadCompleted is posted from another thread and reaches the model on the main queue.
    std::thread([] { NotificationCenter::defaultCenter().post(UploadNotification::autoUploadCompleted, nullptr); }).join();
    mainQueue().runPending();
    // The URLs of the redrawn rows; std::get assumes every recorded item is a watched folder.
    const std::set<std::string> redrawn = [&] {
        std::set<std::string> paths;
        for (const auto& item : changed.items) paths.insert(std::get<WatchedFolderItem>(item).folder->url().string());
        return paths;
    }();
    // An automatic upload redraws every watched row, Pictures as well as Camera.
    EXPECT_EQ(redrawn, (std::set<std::string>{pictures->url().string(), camera->url().string()}));
    const QString waiting = QString::fromStdString("3 files wait to be sent again. " + reason);
    EXPECT_EQ(cameraRow().data(SourceListModel::WaitingRole).toString(), waiting);
    // The description puts the waiting text first, then the count "1 of 4 files uploaded".
    EXPECT_EQ(cameraRow().data(Qt::AccessibleDescriptionRole).toString(), waiting + "; 1 of 4 files uploaded");
    EXPECT_FALSE(model.indexForItem(WatchedFolderItem{pictures}).data(SourceListModel::WaitingRole).isValid());

    // A folder that cannot be read says so first: nothing of it is sent.
    const auto error = FolderError::notAttached();
    // The folder error takes the description's place, while WaitingRole still reports the files
    // that wait.
    camera->setError(error);
    EXPECT_EQ(cameraRow().data(Qt::AccessibleDescriptionRole).toString(), QString::fromStdString(error.errorDescription()));
    EXPECT_EQ(cameraRow().data(SourceListModel::WaitingRole).toString(), waiting);

    // Sent at the next attempt: the row no longer waits.
    camera->setError(std::nullopt);
    states[camera.get()] = AutoUploadWorkState::counted(AutoUploadWorkState::Kind::idle, 4, 4);
    // autoUploadStarted comes after the completed news within the same frame.
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadStarted, nullptr);
    mainQueue().runPending();
    // Data roles read the new state at once, even before any redraw.
    EXPECT_FALSE(cameraRow().data(SourceListModel::WaitingRole).isValid());
    // The redraw waits because the frame was opened by the earlier news.
    EXPECT_EQ(changed.items.size(), redrawn.size()) << "the rows wait for the next frame";
    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    // Ending the frame redraws both watched rows once more, making four items.
    EXPECT_EQ(changed.items.size(), 2 * redrawn.size());
    EXPECT_EQ(cameraRow().data(Qt::AccessibleDescriptionRole).toString(), "Up to date; 4 of 4 files uploaded");
}

namespace source_list_waiting_badge {

// What a view draws of the camera's row: the waiting text read at each
// change the model reports for that row, as a repaint reads it.
struct DrawnWaitingTexts {
    // Holds on to each dataChanged whose first index is the folder's row and reads WaitingRole at
    // that moment, as a repaint would.
    DrawnWaitingTexts(SourceListModel& model, const AutoUploadFolderRef& folder) {
        // The connection hangs off context, so it ends when this struct is destroyed.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                         [this, &model, folder](const QModelIndex& first, const QModelIndex&) {
                             if (first != model.indexForItem(WatchedFolderItem{folder})) return;
                             // An invalid WaitingRole turns into an empty string, which stands for
                             // a row with no badge.
                             drawn.push_back(first.data(SourceListModel::WaitingRole).toString().toStdString());
                         });
    }
    QObject context;
    std::vector<std::string> drawn;  // "" when the row shows no badge
};

class SourceListWaitingBadgeTest : public SourceListModelTest {
protected:
    // Camera is the only watched folder; its state starts as uploading, 1 of 4.
    void SetUp() override {
        SourceListModelTest::SetUp();
        setCurrentClock(&clock);
        camera = watch("Camera");
        state = AutoUploadWorkState::counted(AutoUploadWorkState::Kind::uploading, 1, 4);
        auto withState = services();
        // The lambda reads the state member at each call, so a test sets the state and then posts.
        withState.watchedFolderState = [this](const AutoUploadFolderRef& folder) -> std::optional<AutoUploadWorkState> {
            // Any other folder has no state.
            if (folder != camera) return std::nullopt;
            return state;
        };
        model = std::make_unique<SourceListModel>(withState);
        loaded(*model);
    }
    void TearDown() override {
        // The model is destroyed first, while the manual clock is still current; the real clock is
        // put back after.
        model.reset();
        setCurrentClock(nullptr);
        SourceListModelTest::TearDown();
    }
    // Posted from a thread of its own, as the engine's workers may.
    static void postFromWorker(const char* name) {
        // Joined before returning, so the post is over when the test goes on.
        std::thread([name] { NotificationCenter::defaultCenter().post(name, nullptr); }).join();
    }
    // The turns of the frame under way, then the next frame's.
    void nextFrame() {
        // Runs what is pending now, then ends the frame and runs the paced redraw.
        mainQueue().runPending();
        clock.advance(shell::FramePacer::kInterval);
        mainQueue().runPending();
    }

    ManualClock clock;
    const std::string reason = "The service cannot be reached. Check your internet connection.";
    AutoUploadFolderRef camera;
    AutoUploadWorkState state;
    std::unique_ptr<SourceListModel> model;
};

TEST_F(SourceListWaitingBadgeTest, TheRowGetsItsBadgeWhenTheScanAfterTheLastFailedFileEnds) {
    DrawnWaitingTexts row(*model, camera);
    // The last file's attempt fails; its end asks for a scan at once, so
    // the row, redrawn for that end, reads "scanning": no badge yet.
    state = AutoUploadWorkState::of(AutoUploadWorkState::Kind::scanning);
    postFromWorker(UploadNotification::autoUploadCompleted);
    mainQueue().runPending();
    // The first news of the frame is drawn at once, with no badge.
    ASSERT_EQ(row.drawn, std::vector<std::string>{""});

    // The scan finds nothing new: the three files wait for their next try.
    state = AutoUploadWorkState::retrying(1, 4, 3, reason);
    // The scan's end leaves the files retrying; its redraw waits for the next frame.
    postFromWorker(UploadNotification::mediaProviderScanFinished);
    nextFrame();
    ASSERT_FALSE(row.drawn.empty());
    EXPECT_EQ(row.drawn.back(), "3 files wait to be sent again. " + reason)
        << "the row drawn last must show what the folder's bar shows";
}

TEST_F(SourceListWaitingBadgeTest, EveryChangeOfAWatchedFoldersWorkStateRedrawsItsRow) {
    // The notifications after which the folder's bar reads its state again.
    const char* const changes[] = {UploadNotification::autoUploadStarted,
                                   UploadNotification::autoUploadCompleted,
                                   UploadNotification::mediaProviderScanStarted,
                                   UploadNotification::mediaProviderScanFinished,
                                   UploadNotification::mediaProviderCountUpdated,
                                   FolderManagerNotification::folderChanged,
                                   FolderManagerNotification::includeRawChanged};
    for (const char* name : changes) {
        SCOPED_TRACE(name);
        // A new recorder for each notification, so each one is judged by itself.
        DrawnWaitingTexts row(*model, camera);
        state = AutoUploadWorkState::retrying(1, 4, 2, reason);
        postFromWorker(name);
        nextFrame();
        // Exactly one draw per notification, and it carries the waiting text.
        EXPECT_EQ(row.drawn, std::vector<std::string>{"2 files wait to be sent again. " + reason});
    }
}

// An automatic drain: a start and an end per file, each in a turn of its
// own, many a frame. The watched rows are redrawn once for the frame,
// after its last news, and read what that news left; a short queue and a
// long one alike.
class SourceListWatchedDrainTest : public SourceListWaitingBadgeTest, public ::testing::WithParamInterface<int> {};

TEST_P(SourceListWatchedDrainTest, AHundredNewsInAFrameRedrawTheWatchedRowsOnceWithTheLastState) {
    const int files = GetParam();
    DrawnWaitingTexts row(*model, camera);
    // The drain starts with no file uploaded out of files.
    state = AutoUploadWorkState::counted(AutoUploadWorkState::Kind::uploading, 0, files);
    postFromWorker(UploadNotification::autoUploadStarted);
    mainQueue().runPending();
    ASSERT_EQ(row.drawn.size(), 1u) << "the first news at once; the frame starts with it";

    // Fifty starts and ends in the same frame.
    for (int file = 1; file <= 50; ++file) {
        postFromWorker(UploadNotification::autoUploadStarted);
        mainQueue().runPending();
        // Every attempt fails: the files wait, more after each end.
        const int waiting = std::min(files, file);
        // Every failed file moves from uploaded-or-pending into waiting.
        state = AutoUploadWorkState::retrying(files - waiting, files, waiting, reason);
        postFromWorker(UploadNotification::autoUploadCompleted);
        mainQueue().runPending();
    }
    EXPECT_EQ(row.drawn.size(), 1u) << "nothing redrawn within the frame";

    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    // Ending the frame draws the row once, with the last state set.
    ASSERT_EQ(row.drawn.size(), 2u);
    EXPECT_EQ(row.drawn.back(), watchedRowWaitText(state).value_or(""));
    // min(files, 50) gives 10 for the short queue and 50 for the long one.
    EXPECT_EQ(row.drawn.back(), std::to_string(std::min(files, 50)) + " files wait to be sent again. " + reason);

    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    // Ten idle intervals draw nothing more.
    EXPECT_EQ(row.drawn.size(), 2u) << "nothing new: nothing redrawn";
}

// A queue shorter than the fifty passes, and a queue longer than them.
INSTANTIATE_TEST_SUITE_P(Files, SourceListWatchedDrainTest, ::testing::Values(10, 10'000));

}  // namespace source_list_waiting_badge

}  // namespace
}  // namespace tolvane::test
