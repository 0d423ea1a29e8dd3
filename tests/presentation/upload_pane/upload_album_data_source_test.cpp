// A gallery's upload pane content against the real store and upload
// manager (uploading to the stand-in), with a recording pane.

#include "presentation/upload_pane/upload_album_data_source.h"

#include <gtest/gtest.h>

#include "presentation/upload_pane/recording_pane.h"
#include "core/string_helpers.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

// Builds on UploadManagerTest's store, manager, gallery and directory. makeManager(false) leaves
// the manager paused, so rows keep their stored codes until a test calls setPause(std::nullopt).
class UploadAlbumDataSourceTest : public UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);
    }
    void TearDown() override {
        // The source is dropped before the base fixture tears down the manager and store it was
        // built on.
        source.reset();
        UploadManagerTest::TearDown();
    }

    // A stored row of the gallery with a status and a start time.
    std::shared_ptr<UploadEntity> addRow(const std::string& name, std::int16_t code, double started) {
        auto context = store->mainContext();
        // Keyed by the file's path and kGalleryUri, so every row belongs to the fixture's gallery.
        // The save makes the row visible to the source's listing.
        auto added = UploadEntity::findOrCreate(dir / name, kGalleryUri, *context);
        added->setRawStatus(code);
        added->setDateStarted(started);
        context->save();
        return added;
    }

    // Any service a test leaves empty gets the fixture's default. A test can pass only the
    // services it wants to watch. The classifier depends on the signed-in user, which
    // WithNobodySignedInTilesStayBlank relies on.
    void makeSource(UploadAlbumDataSourceServices services = {}) {
        if (!services.uploadManager) services.uploadManager = manager;
        if (!services.dataManager) services.dataManager = store;
        if (!services.classifyFile) services.classifyFile = makeSignedInFileClassifier(limits, store->mainContext());
        if (!services.thumbnails) services.thumbnails = thumbnails;
        source = UploadAlbumDataSource::create(gallery, std::move(services));
        source->setDelegate(pane);
    }

    // Runs the main queue until a listing newer than the `before`th is shown.
    bool listingShownAfter(std::uint64_t before) {
        // Compares with a count taken before the action. A listing already applied cannot satisfy
        // the wait.
        return mainQueue().runUntil([&] { return source->appliedListings() > before; });
    }
    // Reads the rows again and waits until the pane shows them.
    void reload() {
        // Taken before reloadUploads, since the new listing is applied through the main queue, not
        // during the call.
        const auto before = source->appliedListings();
        source->reloadUploads();
        ASSERT_TRUE(listingShownAfter(before));
    }

    std::vector<std::string> namesIn(int section) {
        std::vector<std::string> names;
        for (int i = 0; i < source->numberOfItems(section); ++i) {
            // Reads each row's file name in the order the section shows it.
            names.push_back(source->row({section, i})->sourceFileURL().filename().string());
        }
        return names;
    }

    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
    std::shared_ptr<ScriptedThumbnails> thumbnails = std::make_shared<ScriptedThumbnails>();
    std::shared_ptr<UploadAlbumDataSource> source;
};

TEST_F(UploadAlbumDataSourceTest, RowsGoToTheirSectionNewestFirstAndHeadersCountThem) {
    // Every code, one unknown; starts chosen so the order within a section
    // is not the order of insertion.
    const std::vector<std::tuple<std::string, std::int16_t, double, int>> rows = {
        {"queued.jpg", 0, 10, 0},      {"uploading.jpg", 1, 30, 0}, {"retry1.jpg", 2, 20, 0},
        {"retry2.jpg", 3, 5, 0},       {"success.jpg", 4, 1, 4},    {"error.jpg", 5, 2, 3},
        {"canceled.jpg", 6, 3, 2},     {"duplicate.jpg", 7, 4, 1},  {"dupPending.jpg", 8, 40, 0},
        {"errPending.jpg", 9, 9, 3},   {"allow.jpg", 10, 6, 0},     {"preparing.jpg", 11, 7, 0},
        {"replace.jpg", 12, 8, 0},     {"unknown.jpg", 42, 50, 0},
    };
    // The fourth field notes the expected section for the reader; the loop only stores name, code
    // and start.
    for (const auto& [name, code, started, section] : rows) addRow(name, code, started);
    makeSource();
    // Five sections exist from creation, before any rows are read.
    EXPECT_EQ(source->numberOfSections(), 5);
    EXPECT_EQ(pane->reloads, 0) << "nothing is read before the pane asks";
    reload();
    EXPECT_EQ(pane->reloads, 1);

    // Section 0 gathers codes 0–3, 8 and 10–12 and the unknown 42, newest start first. unknown.jpg
    // (50) comes before dupPending.jpg (40), and retry2.jpg (5) comes last.
    EXPECT_EQ(namesIn(0), (std::vector<std::string>{"unknown.jpg", "dupPending.jpg", "uploading.jpg", "retry1.jpg",
                                                    "queued.jpg", "replace.jpg", "preparing.jpg", "allow.jpg",
                                                    "retry2.jpg"}));
    EXPECT_EQ(namesIn(1), (std::vector<std::string>{"duplicate.jpg"}));
    EXPECT_EQ(namesIn(2), (std::vector<std::string>{"canceled.jpg"}));
    // Codes 5 and 9 share the error section; errPending.jpg starts at 9, error.jpg at 2.
    EXPECT_EQ(namesIn(3), (std::vector<std::string>{"errPending.jpg", "error.jpg"}));
    EXPECT_EQ(namesIn(4), (std::vector<std::string>{"success.jpg"}));

    const std::vector<std::string> labels = {"UPLOADING (9)", "DUPLICATE (1)", "CANCELLED (1)", "ERROR (2)",
                                             "COMPLETED (1)"};
    for (int s = 0; s < 5; ++s) EXPECT_EQ(source->sectionHeader(s).label, labels[s]);
    // The unknown code shows as queued (the manager is still paused at start).
    manager->setPause(std::nullopt);
    EXPECT_EQ(source->uploadStatus({0, 0}).kind, UploadStatus::Kind::queued);
    EXPECT_EQ(source->numberOfItems(5), 0);
    // An index past a section's end gives no row.
    EXPECT_EQ(source->row({0, 99}), nullptr);
}

// Sections do not depend on rows: with none, all five remain and their headers count 0.
TEST_F(UploadAlbumDataSourceTest, AnEmptyGalleryHasFiveEmptySections) {
    makeSource();
    reload();
    const std::vector<std::string> labels = {"UPLOADING (0)", "DUPLICATE (0)", "CANCELLED (0)", "ERROR (0)",
                                             "COMPLETED (0)"};
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(source->numberOfItems(s), 0);
        EXPECT_EQ(source->sectionHeader(s).label, labels[s]);
    }
}

TEST_F(UploadAlbumDataSourceTest, OnlyErrorAndDuplicateHeadersHaveAButton) {
    addRow("failed.jpg", 5, 1);
    addRow("twice.jpg", 7, 2);
    std::vector<std::shared_ptr<UploadAlbumEntity>> menusShown;
    UploadAlbumDataSourceServices services;
    services.showDuplicateMenu = [&](const std::shared_ptr<UploadAlbumEntity>& shown) { menusShown.push_back(shown); };
    makeSource(services);
    reload();

    // Uploading, cancelled and completed headers have neither a title nor an action.
    for (int s : {0, 2, 4}) {
        EXPECT_TRUE(source->sectionHeader(s).buttonTitle.empty());
        EXPECT_FALSE(source->sectionHeader(s).buttonAction);
    }
    auto duplicates = source->sectionHeader(1);
    EXPECT_EQ(duplicates.buttonTitle, "Resolve…");
    ASSERT_TRUE(duplicates.buttonAction);
    // The duplicate button hands the whole gallery to showDuplicateMenu, not a single row.
    duplicates.buttonAction();
    ASSERT_EQ(menusShown.size(), 1u);
    EXPECT_EQ(menusShown[0], gallery);

    auto errors = source->sectionHeader(3);
    EXPECT_EQ(errors.buttonTitle, "Retry Failed Uploads");
    ASSERT_TRUE(errors.buttonAction);
    // The error button acts on the store directly: failed.jpg's stored code goes back to queued.
    errors.buttonAction();
    EXPECT_EQ(statusOf(dir / "failed.jpg"), UploadCode::queued) << "the gallery's failures go back to the queue";
}

// A row finishing upload moves from uploading to completed as a single move. Both headers are
// re-read at that point, and the pane is not reloaded.
TEST_F(UploadAlbumDataSourceTest, ACompletedUploadMovesToCompletedWithoutAReload) {
    const auto older = writeFile("older.jpg", "older photo");
    const auto file = writeFile("done.jpg", "a photo");
    // An older completed row (start 1), so the moved row must land above it.
    addRow("older.jpg", 4, 1);
    makeSource();
    queue({asset(file)});
    reload();
    const int reloadsBefore = pane->reloads;
    ASSERT_EQ(namesIn(0), (std::vector<std::string>{"done.jpg"}));
    ASSERT_EQ(source->sectionHeader(4).label, "COMPLETED (1)");

    // Resuming lets the paused manager upload done.jpg. waitUntilIdle returns once nothing is left
    // to do.
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusOf(file), UploadCode::success);

    EXPECT_EQ(pane->reloads, reloadsBefore) << "one row's change never reloads the pane";
    ASSERT_EQ(pane->moves.size(), 1u);
    EXPECT_EQ(pane->moves[0].first, (UploadIndexPath{0, 0}));
    EXPECT_EQ(pane->moves[0].second, (UploadIndexPath{4, 0})) << "newest start first, above the older row";
    // The pane re-reads headers during the move, so the counts are already updated: uploading
    // drops to 0 and completed rises to 2.
    EXPECT_EQ(pane->headersAfterMove[0], "UPLOADING (0)");
    EXPECT_EQ(pane->headersAfterMove[4], "COMPLETED (2)");
    EXPECT_EQ(pane->movedStatuses.back().kind, UploadStatus::Kind::completed);
    EXPECT_EQ(namesIn(4), (std::vector<std::string>{"done.jpg", "older.jpg"}));
    // Start and progress refreshed the tile where it stood.
    EXPECT_FALSE(pane->refreshed.empty());
    // While uploading, each start or progress notification refreshed the tile where it stood, {0,
    // 0}, before it moved.
    for (const auto& path : pane->refreshed) EXPECT_EQ(path, (UploadIndexPath{0, 0}));
}

TEST_F(UploadAlbumDataSourceTest, AnotherGallerysRowChangesNothing) {
    addRow("mine.jpg", 1, 1);
    auto context = store->mainContext();
    // The same kind of row, but in another gallery's album, with a completed code.
    auto other = UploadEntity::findOrCreate(dir / "theirs.jpg", "/api/v2/album/OTHER", *context);
    other->setRawStatus(4);
    context->save();
    makeSource();
    reload();
    const int before = pane->calls();
    for (const char* name : {UploadNotification::uploadProgressUpdate, UploadNotification::uploadStarted,
                             UploadNotification::uploadCompleted}) {
        // Notifications naming another gallery's row are ignored. A progress notification with no
        // row, as a manual upload's may be, is ignored too.
        NotificationCenter::defaultCenter().post(name, nullptr, UserInfo{{UploadNotificationKey::upload, other}});
    }
    NotificationCenter::defaultCenter().post(UploadNotification::uploadProgressUpdate, nullptr,
                                             UserInfo{{UploadNotificationKey::progress, 0.5}});
    EXPECT_EQ(pane->calls(), before);
    // The other gallery's completed row never appears in this gallery's completed section.
    EXPECT_EQ(namesIn(4), std::vector<std::string>{});
}

// Each case pairs a stored code with the status expected while paused. Active codes show paused;
// completed, error and duplicate rows keep their own kinds.
TEST_F(UploadAlbumDataSourceTest, PausingShowsActiveRowsPausedAndReloads) {
    const std::vector<std::pair<std::int16_t, UploadStatus::Kind>> cases = {
        {0, UploadStatus::Kind::paused},  {1, UploadStatus::Kind::paused},     {10, UploadStatus::Kind::paused},
        {12, UploadStatus::Kind::paused}, {4, UploadStatus::Kind::completed}, {5, UploadStatus::Kind::fatalError},
        {7, UploadStatus::Kind::duplicate},
    };
    // Start times follow the index, so rows sort in a known order.
    for (std::size_t i = 0; i < cases.size(); ++i) addRow(fmt::format("f{}.jpg", i), cases[i].first, double(i));
    makeSource();
    reload();
    const int reloads = pane->reloads;
    const auto listings = source->appliedListings();
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingPaused);
    // Pausing lists the rows again as well as reloading the pane.
    ASSERT_TRUE(listingShownAfter(listings));
    EXPECT_EQ(pane->reloads, reloads + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto found = row(dir / fmt::format("f{}.jpg", i));
        // Looks up the row's section from its code, then its place by name, since order within a
        // section follows start time.
        const int section = static_cast<int>(uploadSectionForCode(cases[i].first));
        const auto names = namesIn(section);
        const auto at = std::find(names.begin(), names.end(), fmt::format("f{}.jpg", i)) - names.begin();
        EXPECT_EQ(source->uploadStatus({section, static_cast<int>(at)}).kind, cases[i].second) << "code " << cases[i].first;
    }
}

// The title uses the name, or "Untitled" when there is none; the pane title falls back to
// "Gallery". Privacy 0, 1 and 2 are public, unlisted and private. A deleted gallery says "Deleted"
// in the title, but its level still comes from the stored value.
TEST_F(UploadAlbumDataSourceTest, DestinationHeaderNamesTheGalleryAndItsPrivacy) {
    struct Case {
        std::optional<std::string> name;
        std::int16_t privacy;
        bool deleted;
        std::string title;
        std::string paneTitle;
        NodePrivacyLevel level;
    };
    const std::vector<Case> cases = {
        {"Holiday", 1, false, "Holiday (Unlisted Gallery)", "Holiday", NodePrivacyLevel::unlisted},
        {std::nullopt, 0, false, "Untitled (Public Gallery)", "Gallery", NodePrivacyLevel::public_},
        {"Trip", 2, false, "Trip (Private Gallery)", "Trip", NodePrivacyLevel::private_},
        {std::nullopt, 0, true, "Untitled (Deleted Gallery)", "Gallery", NodePrivacyLevel::public_},
        // A stored value naming no level reads as private instead of
        // stopping the process.
        {"Odd", 7, false, "Odd (Private Gallery)", "Odd", NodePrivacyLevel::private_},
        {"Negative", -3, false, "Negative (Private Gallery)", "Negative", NodePrivacyLevel::private_},
    };
    for (const auto& c : cases) {
        // The same gallery object is changed for each case, and a new source reads it.
        gallery->setName(c.name);
        gallery->setRawPrivacyLevel(c.privacy);
        gallery->setDeletedExternally(c.deleted);
        makeSource();
        const auto header = source->destinationHeader();
        EXPECT_EQ(header.title, c.title);
        EXPECT_EQ(header.subtitle, localized(c.deleted ? "manual_upload_deleted_label" : "manual_upload_help_label"));
        EXPECT_EQ(source->title(), c.paneTitle);
        EXPECT_EQ(source->privacyLevel(), c.level) << c.title;
    }
}

TEST_F(UploadAlbumDataSourceTest, TilesCarryTheFileItsKindAndActions) {
    const auto failedFile = writeFile("failed.mp4", "video");
    addRow("failed.mp4", 5, 2);
    addRow("queued.jpg", 0, 1);
    addRow("notes.txt", 0, 0);
    std::vector<std::filesystem::path> revealed;
    UploadAlbumDataSourceServices services;
    services.showInFileManager = [&](const std::filesystem::path& file) { revealed.push_back(file); };
    makeSource(services);
    reload();

    // Error section 3 holds only failed.mp4, the one code-5 row.
    auto tile = source->itemContent({3, 0});
    ASSERT_TRUE(tile.asset);
    EXPECT_EQ(tile.asset->url(), failedFile);
    EXPECT_EQ(tile.asset->uploadType(), FileType::video);
    EXPECT_EQ(tile.typeLabel, localized("asset_video"));
    EXPECT_EQ(tile.status.kind, UploadStatus::Kind::fatalError);
    // An error tile offers reveal, retry and cancel, unlike a watched folder's tile.
    ASSERT_TRUE(tile.actions.showInFileManager && tile.actions.retryFailed && tile.actions.cancel);
    tile.actions.showInFileManager(tile.asset);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{failedFile});
    const auto listings = source->appliedListings();
    // The retry requeues the row in the store and starts a new listing, so sections and positions
    // below must be read again.
    tile.actions.retryFailed(tile.asset);
    EXPECT_EQ(statusOf(failedFile), UploadCode::queued);
    ASSERT_TRUE(listingShownAfter(listings));

    // The retry reloaded the sections: find the queued image again.
    const auto queuedNames = namesIn(0);
    // Found by name, because the retry reordered the uploading section.
    const int queuedAt = static_cast<int>(std::find(queuedNames.begin(), queuedNames.end(), "queued.jpg") - queuedNames.begin());
    auto image = source->itemContent({0, queuedAt});
    ASSERT_TRUE(image.asset);
    EXPECT_EQ(image.asset->url().filename(), "queued.jpg");
    EXPECT_TRUE(image.typeLabel.empty());
    // Cancelling writes the canceled code straight to the store.
    image.actions.cancel(image.asset);
    EXPECT_EQ(statusOf(dir / "queued.jpg"), UploadCode::canceled);

    // A kind the account does not take: a blank tile.
    const auto names = namesIn(0);
    const int notesAt = static_cast<int>(std::find(names.begin(), names.end(), "notes.txt") - names.begin());
    // The account's classifier does not accept .txt, so the tile has no asset.
    EXPECT_FALSE(source->itemContent({0, notesAt}).asset);
    // Actions held after the source went do nothing.
    auto held = source->itemContent({2, 0}).actions.retryFailed;
    ASSERT_TRUE(held);
    source.reset();
    held(image.asset);
    EXPECT_EQ(statusOf(dir / "queued.jpg"), UploadCode::canceled);
}

// Each case resolves a duplicate through one tile action, picked by member pointer. The row then
// goes back to the queue with a strategy, or is removed.
TEST_F(UploadAlbumDataSourceTest, DuplicateTilesResolveOrClearTheirRow) {
    using Action = UploadTileActions::Action UploadTileActions::*;
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    struct Case {
        Action action;
        std::int16_t after;  // the row's code afterwards; -100: the row is gone
        std::optional<Strategy> strategy;
    };
    const std::vector<Case> cases = {
        {&UploadTileActions::allowDuplicate, UploadCode::queued, Strategy::allowDuplicate},
        {&UploadTileActions::replaceDuplicate, UploadCode::queued, Strategy::replaceOriginal},
        {&UploadTileActions::clearDuplicate, -100, std::nullopt},
    };
    makeSource();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto name = fmt::format("twice{}.jpg", i);
        addRow(name, 7, double(i));
        // The previous case's row has left the duplicate section, by requeue or removal, so
        // section 1 now holds only the new row.
        reload();
        ASSERT_EQ(namesIn(1), std::vector<std::string>{name});
        auto tile = source->itemContent({1, 0});
        ASSERT_TRUE(tile.asset);
        EXPECT_EQ(tile.status.kind, UploadStatus::Kind::duplicate);
        // Selects allowDuplicate, replaceDuplicate or clearDuplicate on the tile's actions.
        const auto& act = tile.actions.*(cases[i].action);
        ASSERT_TRUE(act);
        act(tile.asset);
        EXPECT_EQ(statusOf(dir / name), cases[i].after) << name;
        if (cases[i].strategy) {
            EXPECT_EQ(row(dir / name)->duplicateStrategy(), cases[i].strategy) << name;
        }
    }
}

TEST_F(UploadAlbumDataSourceTest, WithNobodySignedInTilesStayBlank) {
    addRow("a.jpg", 0, 1);
    auto context = store->mainContext();
    // Removes the signed-in user if one exists. The classifier then accepts no file, so even a
    // queued image gets a blank tile.
    if (auto user = UserEntity::current(*context)) context->deleteObject(user);
    context->save();
    makeSource();
    reload();
    EXPECT_FALSE(source->itemContent({0, 0}).asset);
}

TEST_F(UploadAlbumDataSourceTest, ThumbnailsAreAskedForVisibleTilesAndDroppedWhenTheyLeave) {
    addRow("a.jpg", 0, 2);
    addRow("b.jpg", 0, 1);
    makeSource();
    reload();
    // a started at 2 and b at 1, so a sorts first.
    auto a = source->itemContent({0, 0}).asset;
    auto b = source->itemContent({0, 1}).asset;
    // Thumbnails are asked for only through requestThumbnail, not when a tile is filled.
    EXPECT_TRUE(thumbnails->requests.empty()) << "filling a tile asks for no thumbnail";

    source->requestThumbnail(a, {0, 0}, 200);
    source->requestThumbnail(b, {0, 1}, 200);
    ASSERT_EQ(thumbnails->requests.size(), 2u);
    EXPECT_EQ(thumbnails->requests[0].pixelSize, 200);

    // The answer's completion reaches the pane as applyThumbnail for a, keeping its 200-pixel
    // image.
    ASSERT_TRUE(thumbnails->answer(a->urlText(), std::make_shared<SizedImage>(200)));
    ASSERT_EQ(pane->thumbnails.size(), 1u);
    EXPECT_EQ(pane->thumbnails[0].file, a->urlText());
    EXPECT_EQ(pane->thumbnails[0].image->width(), 200);

    // The tile scrolled away: its request goes; coming back asks again.
    source->cancelThumbnail(*b, {0, 1});
    EXPECT_EQ(thumbnails->cancelled, std::vector<std::string>{b->urlText()});
    // The cancelled request is no longer held, so answering b fails.
    EXPECT_FALSE(thumbnails->answer(b->urlText(), nullptr));
    source->requestThumbnail(b, {0, 1}, 200);
    // Asking again after a cancel makes a new, third request.
    EXPECT_EQ(thumbnails->requests.size(), 3u);

    // A failed thumbnail reaches the pane as none.
    ASSERT_TRUE(thumbnails->answer(b->urlText(), nullptr));
    ASSERT_EQ(pane->thumbnails.size(), 2u);
    EXPECT_EQ(pane->thumbnails[1].image, nullptr);
}

TEST_F(UploadAlbumDataSourceTest, ASourceThatGoesCancelsItsThumbnailsAndStopsListening) {
    addRow("a.jpg", 0, 1);
    // b is completed and sorts into section 4, so a is alone at {0, 0}.
    addRow("b.jpg", 4, 2);
    makeSource();
    reload();
    auto a = source->itemContent({0, 0}).asset;
    source->requestThumbnail(a, {0, 0}, 200);
    auto moving = source->row({0, 0});
    const int calls = pane->calls();
    source.reset();
    // Only a's request was still pending, so destroying the source cancels just that one.
    EXPECT_EQ(thumbnails->cancelled, std::vector<std::string>{a->urlText()});

    // Without removing its observers, these would reach a destroyed source.
    moving->setRawStatus(4);
    for (const char* name : {UploadNotification::uploadsQueued, UploadNotification::uploadsCleared,
                             UploadNotification::uploadingPaused, UploadNotification::uploadingResumed,
                             UploadNotification::uploadProgressUpdate, UploadNotification::uploadStarted,
                             UploadNotification::uploadCompleted}) {
        NotificationCenter::defaultCenter().post(name, nullptr, UserInfo{{UploadNotificationKey::upload, moving}});
    }
    EXPECT_EQ(pane->calls(), calls);
}

TEST_F(UploadAlbumDataSourceTest, TheStatusBarComesFromTheFactory) {
    struct StatusBar final : UploadPaneAccessory {};
    std::shared_ptr<UploadAlbumEntity> madeFor;
    UploadAlbumDataSourceServices services;
    // The factory receives the source's manager and gallery. Whatever it returns is the accessory.
    services.makeStatusBar = [&](const std::shared_ptr<UploadManager>& forManager,
                                 const std::shared_ptr<UploadAlbumEntity>& forGallery) {
        EXPECT_EQ(forManager, manager);
        madeFor = forGallery;
        return std::make_shared<StatusBar>();
    };
    makeSource(services);
    EXPECT_TRUE(std::dynamic_pointer_cast<StatusBar>(source->makeAccessory()));
    EXPECT_EQ(madeFor, gallery);
}

}  // namespace
}  // namespace tolvane::test
