// The gallery menu's clearing actions over the real upload manager and
// store: which rows each removes and which it leaves.

#include "presentation/upload_pane/gallery_upload_actions.h"

#include <gtest/gtest.h>

#include "store/entities/upload_album_entity.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

// Rows are added to the fixture's gallery with raw status codes and saved before the manager is
// made, and the manager is left paused.
class GalleryUploadActionsTest : public test::UploadManagerTest {
protected:
    // The counter gives each row a distinct path, starting at /photos/1.jpg, so the unique
    // identifiers built from path and gallery differ.
    std::shared_ptr<UploadEntity> addRow(std::int16_t code) {
        auto row = store->mainContext()->insertNew<UploadEntity>();
        const auto file = "/photos/" + std::to_string(++rowCount) + ".jpg";
        row->setSourceFileURL(file);
        row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
        row->setAlbum(gallery);
        row->setRawStatus(code);
        return row;
    }
    // A multiset is used because codes may repeat, and only which codes remain matters, not which
    // rows.
    std::multiset<std::int16_t> remainingCodes() {
        std::multiset<std::int16_t> codes;
        for (const auto& row : gallery->uploads()) codes.insert(row->rawStatus());
        return codes;
    }
    void seed() {
        // success, error, cancelled, duplicate, duplicate being checked, error pending a retry
        for (std::int16_t code : {4, 5, 6, 7, 8, 9}) addRow(code);
        store->mainContext()->save();
        makeManager(/*unpause=*/false);
    }

    int rowCount = 0;
};

// Of codes 4 to 9, clearing completed removes 4, 5 and 6 and keeps 7, 8 and 9. It also records an
// analytics event whose screen is the accessory bar.
TEST_F(GalleryUploadActionsTest, ClearCompletedRemovesFinishedRowsAndKeepsPendingErrors) {
    seed();
    galleryUploadActions(manager, gallery).clearCompleted();
    mainQueue().runPending();
    EXPECT_EQ(remainingCodes(), (std::multiset<std::int16_t>{7, 8, 9}));
    ASSERT_FALSE(analytics->events.empty());
    EXPECT_EQ(analytics->events.back().screenName, "Accessory Bar");
}

// Only code 7 goes; 8, a duplicate still being checked according to the seed's comment, stays.
TEST_F(GalleryUploadActionsTest, ClearRemovesOnlySettledDuplicates) {
    seed();
    galleryUploadActions(manager, gallery).clearDuplicates();
    mainQueue().runPending();
    EXPECT_EQ(remainingCodes(), (std::multiset<std::int16_t>{4, 5, 6, 8, 9}));
}

// After the fixture drops its manager, the clearing and retry actions leave all six rows in place.
// webUri and nodeID still read from the gallery itself, including a web address set afterwards.
TEST_F(GalleryUploadActionsTest, AGoneManagerMakesTheActionsDoNothing) {
    seed();
    auto actions = galleryUploadActions(manager, gallery);
    manager.reset();
    actions.clearCompleted();
    actions.clearDuplicates();
    actions.retryFailed();
    EXPECT_EQ(remainingCodes().size(), 6u);
    gallery->setWebUri("https://ana.example.com/Trip");
    EXPECT_EQ(actions.webUri(), "https://ana.example.com/Trip");
    EXPECT_EQ(actions.nodeID(), kNodeID);
}

}  // namespace
}  // namespace tolvane
