// The queue's byte accounting: the worked examples, as a table, and the
// notification payload.

#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "transport/queue/progress_info.h"
#include "transport/queue/upload_progress.h"

namespace tolvane {
namespace {

using Status = TQUploadingItemStatus;
// Every case adds its uploads under this one destination key, and the per-destination maps are
// read back under the same key.
const std::string kGallery = "/api/v2/album/G";

// One row of the state the accounting must hold after a case's steps; each optional is compared
// with valueAt's result, so nullopt means the map must lack the key, not hold zero.
struct Expected {
    std::int64_t totalCompleted;
    std::int64_t totalExpected;
    std::optional<std::int64_t> galleryCompleted;  // absent: no key
    std::optional<std::int64_t> galleryExpected;
    // Records of item "a" in the processing and completed maps, written as {sent, expected}; the
    // 1200-of-1000 case shows the first field keeps bytes beyond the expected size.
    std::optional<UploadProgressRecord> processing;  // record of "a"
    std::optional<UploadProgressRecord> completed;
    std::optional<int> uploadsExpected;   // numberOfUploadsExpected[gallery]
    std::optional<int> uploadsCompleted;  // numberOfUploadsCompleted[gallery]
    // What progress("a") must return: for example, 300 sent of 1000 while processing gives 0.3,
    // and every upload in the completed map reads 1.0, even one that failed.
    float itemProgress;
};

struct Case {
    const char* name;
    std::function<void(TQUploadProgress&)> steps;
    Expected expected;
};

// Returns a copy of the mapped value or nullopt, so an absent key and a key holding zero compare
// differently against Expected.
template <typename Map>
auto valueAt(const Map& map, const std::string& key) -> std::optional<typename Map::mapped_type> {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// "a": 1000 bytes into the gallery, then the given counts.
void startWith(TQUploadProgress& progress, std::int64_t sent, std::int64_t expected = 1000) {
    // Registers "a" with 1000 bytes, then reports the counts; sent may exceed expected.
    progress.addUpload("a", 1000, kGallery);
    progress.updateUpload("a", kGallery, sent, expected);
}

TEST(UploadProgress, AccountingExamples) {
    const std::vector<Case> cases{
        {"success after 600 of 1000 adds the remaining 400",
         [](auto& p) {
             startWith(p, 600);
             // The record moves to completed, and the gallery and the total go from 600 to 1000
             // sent.
             p.completeUpload("a", kGallery, Status::success);
         },
         {1000, 1000, 1000, 1000, std::nullopt, UploadProgressRecord{1000, 1000}, 1, 1, 1.0f}},
        {"success after 1200 of 1000 takes 200 back and keeps what was sent",
         [](auto& p) {
             startWith(p, 1200);
             // The totals stop at the expected 1000 while the completed record keeps the 1200 that
             // went.
             p.completeUpload("a", kGallery, Status::success);
         },
         {1000, 1000, 1000, 1000, std::nullopt, UploadProgressRecord{1200, 1000}, 1, 1, 1.0f}},
        {"error after 600 of 1000 counts nothing sent but stays in the totals",
         [](auto& p) {
             startWith(p, 600);
             // The 600 sent leave the completed totals, but the 1000 expected stay, so the total
             // fraction drops to 0 of 1000.
             p.completeUpload("a", kGallery, Status::error);
         },
         {0, 1000, 0, 1000, std::nullopt, UploadProgressRecord{0, 1000}, 1, 1, 1.0f}},
        {"cancel removes the upload from the totals and its gallery",
         [](auto& p) {
             startWith(p, 600);
             p.completeUpload("a", kGallery, Status::canceled);
         },
         {0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, 1, 0.0f}},
        {"cancel beside a completed upload leaves the completed count where it was",
         [](auto& p) {
             p.addUpload("b", 500, kGallery);
             // After "b" completes, the totals hold 500 of 500; "a"'s 1000 expected are added and
             // then taken out again by the cancel.
             p.completeUpload("b", kGallery, Status::success);
             startWith(p, 600);
             p.completeUpload("a", kGallery, Status::canceled);
         },
         {500, 500, 500, 500, std::nullopt, std::nullopt, 1, 1, 0.0f}},
        {"success without a record counts one completed upload and no bytes",
         [](auto& p) { p.completeUpload("a", kGallery, Status::success); },
         {0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 0.0f}},
        {"error without a record changes nothing at all",
         [](auto& p) { p.completeUpload("a", kGallery, Status::error); },
         {0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0f}},
        {"adding a processing upload again changes nothing",
         [](auto& p) {
             startWith(p, 300);
             // A second add of an identifier that is already processing neither resets its 300 nor
             // adds another 1000.
             p.addUpload("a", 1000, kGallery);
         },
         {300, 1000, 300, 1000, UploadProgressRecord{300, 1000}, std::nullopt, 1, std::nullopt, 0.3f}},
        {"adding after an error moves the record back and expects its bytes again",
         [](auto& p) {
             startWith(p, 600);
             p.completeUpload("a", kGallery, Status::error);
             // The failed record {0, 1000} goes back to processing and 1000 more are expected: the
             // totals become 0 of 2000 and the gallery's expected count becomes 2.
             p.addUpload("a", 1000, kGallery);
         },
         {0, 2000, 0, 2000, UploadProgressRecord{0, 1000}, std::nullopt, 2, 1, 0.0f}},
        {"a duplicate leaves the totals with the bytes it had",
         [](auto& p) {
             startWith(p, 250);
             // The 250 sent and the 1000 expected both leave the totals, as for a cancel.
             p.completeUpload("a", kGallery, Status::duplicatePending);
         },
         {0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, 1, 0.0f}},
        {"a second completion is ignored",
         [](auto& p) {
             startWith(p, 600);
             p.completeUpload("a", kGallery, Status::error);
             // The error's record {0, 1000} stays; the later success adds no bytes.
             p.completeUpload("a", kGallery, Status::success);
         },
         {0, 1000, 0, 1000, std::nullopt, UploadProgressRecord{0, 1000}, 1, 1, 1.0f}},
        {"removing a completed success takes its bytes out",
         [](auto& p) {
             startWith(p, 600);
             p.completeUpload("a", kGallery, Status::success);
             // Both the 1000 sent and the 1000 expected go, and every gallery key with them.
             p.removeUpload("a", kGallery);
         },
         {0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0f}},
        {"removing a processing upload keeps its bytes counted",
         [](auto& p) {
             startWith(p, 600);
             // Removing a processing upload leaves its record and its 600 of 1000 as they were.
             p.removeUpload("a", kGallery);
         },
         {600, 1000, 600, 1000, UploadProgressRecord{600, 1000}, std::nullopt, 1, std::nullopt, 0.6f}},
    };
    // Each case starts from a fresh TQUploadProgress; SCOPED_TRACE prefixes every failure with the
    // case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQUploadProgress progress;
        c.steps(progress);
        const auto& e = c.expected;
        EXPECT_EQ(progress.totalCompleted, e.totalCompleted);
        EXPECT_EQ(progress.totalExpected, e.totalExpected);
        EXPECT_EQ(valueAt(progress.completedByDestination, kGallery), e.galleryCompleted);
        EXPECT_EQ(valueAt(progress.expectedByDestination, kGallery), e.galleryExpected);
        EXPECT_EQ(valueAt(progress.processing, "a"), e.processing);
        EXPECT_EQ(valueAt(progress.completed, "a"), e.completed);
        EXPECT_EQ(valueAt(progress.numberOfUploadsExpected, kGallery), e.uploadsExpected);
        EXPECT_EQ(valueAt(progress.numberOfUploadsCompleted, kGallery), e.uploadsCompleted);
        EXPECT_FLOAT_EQ(progress.progress("a"), e.itemProgress);
        // Invariant held after every case: an identifier is never in both maps at once.
        EXPECT_FALSE(progress.processing.contains("a") && progress.completed.contains("a"));
    }
}

TEST(UploadProgress, GalleryAndTotalFractions) {
    TQUploadProgress progress;
    // With nothing expected, the total counts as complete rather than dividing by zero.
    EXPECT_FLOAT_EQ(progress.totalProgress(), 1.0f);  // nothing expected
    // A destination that was never added reads 0, while one whose only upload expects 0 bytes
    // reads 1.
    EXPECT_FLOAT_EQ(progress.progressForDestination("/never"), 0.0f);
    progress.addUpload("empty", 0, "/zero");
    EXPECT_FLOAT_EQ(progress.progressForDestination("/zero"), 1.0f);
    progress.addUpload("a", 1000, kGallery);
    progress.addUpload("b", 3000, "/other");
    progress.updateUpload("a", kGallery, 500, 1000);
    EXPECT_FLOAT_EQ(progress.progressForDestination(kGallery), 0.5f);
    // "empty" adds 0 bytes, so the total is 500 sent of 1000 + 3000 expected, 0.125.
    EXPECT_FLOAT_EQ(progress.totalProgress(), 500.0f / 4000.0f);
    EXPECT_EQ(progress.uploadsByTarget.at(kGallery), std::set<std::string>{"a"});
    progress.completeUpload("a", kGallery, Status::canceled);
    // When the cancel empties the gallery's identifier set, its key is removed from
    // uploadsByTarget.
    EXPECT_FALSE(progress.uploadsByTarget.contains(kGallery));  // emptied sets go
}

class ProgressInfoTest : public ::testing::Test {
protected:
    // Runs before each test so that this thread can drive the main queue with runUntil below.
    void SetUp() override { mainQueue().adoptCurrentThread(); }
};

TEST_F(ProgressInfoTest, PostsOnTheMainQueueAndReadsBack) {
    std::shared_ptr<const ProgressInfo> seen;
    auto id = NotificationCenter::defaultCenter().addObserver(
        uploadingTotalProgressNotification, [&](const Notification& n) { seen = ProgressInfo::from(n); });
    // Keeps the observer registered only for this test's scope.
    ScopedObserver observer(NotificationCenter::defaultCenter(), id);
    // Arguments in order: total 0.25, destination, destination fraction 0.5, item, status, item
    // fraction 0.75.
    ProgressInfo::post(std::make_shared<ProgressInfo>(0.25f, kGallery, 0.5f, "a", Status::uploading, 0.75f,
                                                      std::nullopt));
    // Posting only queues the notification; the observer runs when the main queue is driven.
    EXPECT_FALSE(seen);  // not before the main queue runs
    // ASSERT rather than EXPECT, so the reads below never dereference a null seen.
    ASSERT_TRUE(mainQueue().runUntil([&] { return seen != nullptr; }));
    EXPECT_FLOAT_EQ(seen->totalProgress, 0.25f);
    EXPECT_EQ(seen->destinationUri, kGallery);
    EXPECT_EQ(seen->itemIdentifier, "a");
    EXPECT_EQ(seen->itemStatus, Status::uploading);
    EXPECT_FLOAT_EQ(seen->itemProgress, 0.75f);
}

TEST_F(ProgressInfoTest, AnythingElseUnderTheKeyIsNoInfo) {
    // from gives null for another type under the key, for no key at all, and for an empty pointer
    // under the key.
    EXPECT_EQ(ProgressInfo::from(UserInfo{{progressInfoKey, std::string("not an info")}}), nullptr);
    EXPECT_EQ(ProgressInfo::from(UserInfo{}), nullptr);
    EXPECT_EQ(ProgressInfo::from(UserInfo{{progressInfoKey, std::shared_ptr<const ProgressInfo>()}}), nullptr);
}

}  // namespace
}  // namespace tolvane
