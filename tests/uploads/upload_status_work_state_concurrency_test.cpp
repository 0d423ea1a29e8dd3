// What tiles, headers and menus read from the rows: the display status of a
// row, the work state of galleries and folders, and the counts.

#include <gtest/gtest.h>

#include <set>

#include "core/string_helpers.h"
#include "store/entities/folder.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using Kind = UploadStatus::Kind;
using Strategy = UploadEntity::DuplicateUploadStrategy;

// Each case gives a raw status code and what the tile shows for it. Every code is mapped with the
// same progress of 0.25 and message "boom", so the expected values show which kinds keep them. The
// uploading kinds (1, 2, 3, 11) keep 0.25. The fatal errors 5 and 9 keep "boom", while 6 gets the
// localized canceled text instead. The duplicate kinds carry a strategy taken from their code.
TEST(UploadStatusMapping, EveryStatusMapsAsTheTileShowsIt) {
    struct Case {
        std::int16_t code;
        Kind kind;
        double progress;
        Strategy strategy;
        std::optional<std::string> message;
    } cases[] = {
        {0 /* queued */, Kind::queued, 0, Strategy::unknown, std::nullopt},
        {1 /* uploading */, Kind::uploading, 0.25, Strategy::unknown, std::nullopt},
        {2 /* uploadRetryingOnce */, Kind::uploading, 0.25, Strategy::unknown, std::nullopt},
        {3 /* uploadRetryingTwice */, Kind::uploading, 0.25, Strategy::unknown, std::nullopt},
        {11 /* preparing */, Kind::uploading, 0.25, Strategy::unknown, std::nullopt},
        {4 /* success */, Kind::completed, 0, Strategy::unknown, std::nullopt},
        {5 /* error */, Kind::fatalError, 0, Strategy::unknown, "boom"},
        {9 /* errorPending */, Kind::fatalError, 0, Strategy::unknown, "boom"},
        {6 /* canceled */, Kind::fatalError, 0, Strategy::unknown, localized("upload_canceled")},
        {7 /* duplicate */, Kind::duplicate, 0, Strategy::unknown, std::nullopt},
        {8 /* duplicatePending */, Kind::duplicate, 0, Strategy::unknown, std::nullopt},
        {10 /* allowDuplicate */, Kind::duplicate, 0, Strategy::allowDuplicate, std::nullopt},
        {12 /* replaceExistingDuplicate */, Kind::duplicate, 0, Strategy::replaceOriginal, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto shown = UploadStatus::make(c.code, 0.25, std::string("boom"));
        EXPECT_EQ(shown.kind, c.kind) << c.code;
        // Each field is compared only for the kind that uses it: progress for uploading, strategy
        // for duplicates, message for fatal errors.
        if (c.kind == Kind::uploading) {
            EXPECT_EQ(shown.progress, c.progress);
        }
        if (c.kind == Kind::duplicate) {
            EXPECT_EQ(shown.strategy, c.strategy);
        }
        if (c.kind == Kind::fatalError) {
            EXPECT_EQ(shown.message, c.message);
        }
    }
    // With no progress given an uploading row reads 0.0, and an error with no message carries
    // none.
    EXPECT_EQ(UploadStatus::make(1, std::nullopt, std::nullopt).progress, 0.0);
    EXPECT_EQ(UploadStatus::make(5, std::nullopt, std::nullopt).message, std::nullopt);
}

// Codes outside the known set, such as 13, -1 and 255, normalize to 0 and read as queued. They
// also count as active, so a row with an unknown code still counts as work to do.
TEST(UploadStatusMapping, UnknownCodesReadAsQueuedAndCountAsActive) {
    for (std::int16_t code : {std::int16_t{13}, std::int16_t{-1}, std::int16_t{255}}) {
        EXPECT_EQ(normalizedCode(code), 0);
        EXPECT_EQ(UploadStatus::make(code, std::nullopt, std::nullopt).kind, Kind::queued);
        EXPECT_TRUE(isActiveCode(code));
    }
    // Active codes are queued, uploading, both retries, duplicatePending, errorPending,
    // allowDuplicate, preparing and replaceExistingDuplicate. Only success, error, canceled and
    // duplicate are settled.
    for (std::int16_t code : {0, 1, 2, 3, 8, 9, 10, 11, 12}) EXPECT_TRUE(isActiveCode(code)) << code;
    for (std::int16_t code : {4, 5, 6, 7}) EXPECT_FALSE(isActiveCode(code)) << code;
}

// Rows are inserted straight into the main context with a chosen raw status. No upload runs, so
// each query reads exactly the rows a test made.
class UploadQueriesTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);  // paused: nothing starts
    }

    // Fetches or creates the gallery for `uri`, with its name and node id both set to the uri.
    std::shared_ptr<UploadAlbumEntity> makeGallery(const std::string& uri) {
        auto album = URIEntity::fetchOrCreate<UploadAlbumEntity>(uri, true, *store->mainContext());
        album->setName(uri);
        album->setNodeID(uri);
        return album;
    }

    // Each call numbers its file, /photos/1.jpg, /photos/2.jpg and so on, so the unique
    // identifiers built from file and gallery uri never repeat within a test.
    std::shared_ptr<UploadEntity> addRow(const std::shared_ptr<UploadAlbumEntity>& album, std::int16_t code,
                                         std::optional<std::string> message = std::nullopt) {
        auto row = store->mainContext()->insertNew<UploadEntity>();
        const auto file = "/photos/" + std::to_string(++rows_) + ".jpg";
        row->setSourceFileURL(file);
        row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, album->uri()));
        row->setAlbum(album);
        row->setRawStatus(code);
        row->setErrorMessage(std::move(message));
        return row;
    }

    int rows_ = 0;
};

TEST_F(UploadQueriesTest, DisplayStatusFollowsThePause) {
    auto album = makeGallery("/api/v2/album/Q");
    auto unknown = addRow(album, 13);
    auto pendingError = addRow(album, 9, "kept");
    auto done = addRow(album, 4);
    auto preparing = addRow(album, 11);
    store->mainContext()->save();

    // Paused: active rows (an unknown code counts as queued) show paused.
    EXPECT_EQ(manager->displayStatus(*unknown).kind, Kind::paused);
    EXPECT_EQ(manager->displayStatus(*pendingError).kind, Kind::paused);
    EXPECT_EQ(manager->displayStatus(*preparing).kind, Kind::paused);
    EXPECT_EQ(manager->displayStatus(*done).kind, Kind::completed);

    manager->setPause(std::nullopt);  // nothing is startable here
    EXPECT_EQ(manager->displayStatus(*pendingError).kind, Kind::fatalError);
    EXPECT_EQ(manager->displayStatus(*pendingError).message, "kept");
    EXPECT_EQ(manager->displayStatus(*preparing).kind, Kind::uploading);
    EXPECT_EQ(manager->displayStatus(*preparing).progress, 0.0);
}

// A work state's two numbers are completed rows and all rows. Two successes give idle(2, 2).
// Adding a queued row gives uploading(2, 3) even with no connection. Restoring the pause gives
// paused(pause, 2, 3).
TEST_F(UploadQueriesTest, GalleryWorkStateCountsCompletedAndAllRows) {
    auto album = makeGallery("/api/v2/album/W");
    addRow(album, 4);
    addRow(album, 4);
    store->mainContext()->save();
    // The fixture's pause value is kept so it can be set back below.
    const auto pause = *manager->pause();
    manager->setPause(std::nullopt);
    reachability->setConnection(ReachabilityConnection::unavailable);
    EXPECT_EQ(manager->workStateForAlbum(*album), UploadWorkState::idle(2, 2));
    addRow(album, 0);
    EXPECT_EQ(manager->workStateForAlbum(*album), UploadWorkState::uploading(2, 3));
    manager->setPause(pause);
    EXPECT_EQ(manager->workStateForAlbum(*album), UploadWorkState::paused(pause, 2, 3));

    // Failed and canceled rows count toward all rows but not toward completed, so such a gallery
    // stays idle. A settled duplicate adds to `duplicates`. A duplicatePending row (8) still
    // counts as uploading. The failed count of 2 is the error and the canceled row together.
    auto failed = makeGallery("/api/v2/album/F");
    addRow(failed, 5);
    addRow(failed, 6);
    auto duplicate = makeGallery("/api/v2/album/D");
    addRow(duplicate, 7);
    auto pending = makeGallery("/api/v2/album/P");
    addRow(pending, 8);
    manager->setPause(std::nullopt);
    EXPECT_EQ(manager->workStateForAlbum(*failed), UploadWorkState::idle(0, 2));
    UploadWorkState oneDuplicate = UploadWorkState::idle(0, 1);
    oneDuplicate.duplicates = 1;
    EXPECT_EQ(manager->workStateForAlbum(*duplicate), oneDuplicate);
    EXPECT_EQ(manager->workStateForAlbum(*pending), UploadWorkState::uploading(0, 1));
    EXPECT_EQ(manager->failedUploadCount(), 2);
}

// A folder sums every gallery beneath it, including those under child folders. The root gets
// busy's 1 of 3 plus calm's 2 of 2 through the child, so 3 of 5.
TEST_F(UploadQueriesTest, FolderWorkStateAddsItsWholeSubtree) {
    auto context = store->mainContext();
    auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/root", true, *context);
    auto child = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/child", true, *context);
    child->setParent(root);
    auto busy = makeGallery("/api/v2/album/busy");
    busy->setParent(root);
    auto calm = makeGallery("/api/v2/album/calm");
    calm->setParent(child);
    addRow(busy, 4);
    addRow(busy, 0);
    addRow(busy, 5);
    addRow(calm, 4);
    addRow(calm, 4);
    auto empty = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/empty", true, *context);
    auto emptyGallery = makeGallery("/api/v2/album/empty");
    emptyGallery->setParent(empty);
    context->save();

    const auto pause = *manager->pause();
    // With no rows, the folder reads idle even while paused, but its gallery reads paused(pause,
    // 0, 0).
    EXPECT_EQ(manager->workStateForFolder(*empty), UploadWorkState::idle(0, 0));  // also while paused
    EXPECT_EQ(manager->workStateForAlbum(*emptyGallery), UploadWorkState::paused(pause, 0, 0));
    EXPECT_EQ(manager->workStateForFolder(*root), UploadWorkState::paused(pause, 3, 5));
    reachability->setConnection(ReachabilityConnection::unavailable);
    manager->setPause(std::nullopt);
    EXPECT_EQ(manager->workStateForFolder(*root), UploadWorkState::uploading(3, 5));
    EXPECT_EQ(manager->workStateForFolder(*child), UploadWorkState::idle(2, 2));

    // Only galleries that hold rows; the fixture's own gallery holds none.
    auto listed = manager->destinationAlbums();
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> uris{listed[0]->uri(), listed[1]->uri()};
    EXPECT_EQ(uris, (std::set<std::string>{"/api/v2/album/busy", "/api/v2/album/calm"}));
    // The queued row (code 0) in the busy gallery makes uploads active.
    EXPECT_TRUE(manager->hasActiveUploads());
}

}  // namespace
}  // namespace tolvane
