// Queueing many files asks the store as often as queueing a few: the rows
// the files already have are read for all of them at once, not one read (or
// two) per file, which at ten thousand files kept the first upload waiting.
// Counted in the statements the store runs for fetches, not in time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/stack/persistent_store.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

class UploadQueueReadsTest : public UploadManagerTest {
protected:
    std::uint64_t queriesRun() const { return store->persistentStore()->queriesRun(); }

    // The queries one request of `count` new files runs (paused: no pump
    // reads between), and that each file ends with a queued row.
    std::uint64_t queriesToQueue(const std::string& prefix, std::size_t count) {
        std::vector<FileMediaAssetRef> assets;
        for (std::size_t i = 0; i < count; ++i) assets.push_back(asset(dir / fmt::format("{}{}.jpg", prefix, i)));
        const auto before = queriesRun();
        const auto outcome = queue(std::move(assets));
        const auto queries = queriesRun() - before;
        EXPECT_EQ(outcome.kind, QueueUploadsOutcome::Kind::stored);
        EXPECT_EQ(outcome.rowsQueued, count);
        for (std::size_t i = 0; i < count; i += count / 4 + 1) {
            EXPECT_EQ(statusOf(dir / fmt::format("{}{}.jpg", prefix, i)), UploadCode::queued) << prefix << i;
        }
        return queries;
    }
};

TEST_F(UploadQueueReadsTest, QueueingFourHundredFilesRunsNoMoreQueriesThanQueueingFour) {
    makeManager(false);
    const auto few = queriesToQueue("few", 4);
    // Under the store's longest isIn list: one list, as for four.
    const auto many = queriesToQueue("many", 400);
    EXPECT_LE(many, few) << "queries for 4 files: " << few << ", for 400: " << many;
}

TEST_F(UploadQueueReadsTest, AFileNamedTwiceOrAlreadyWaitingKeepsOneRow) {
    makeManager(false);
    const auto first = dir / "first.jpg";
    ASSERT_EQ(queue({asset(first)}).rowsQueued, 1U);
    const auto second = dir / "second.jpg";
    const auto outcome = queue({asset(first), asset(second), asset(second)});
    EXPECT_EQ(outcome.kind, QueueUploadsOutcome::Kind::stored);
    EXPECT_EQ(outcome.rowsSkipped, 1U);  // first: waiting already
    FetchRequest request(UploadEntity::entityDescription());
    request.whereTextIn(UploadEntity::Attribute::uniqueIdentifier,
                        {UploadEntity::uniqueIdentifierFor(first, kGalleryUri),
                         UploadEntity::uniqueIdentifierFor(second, kGalleryUri)});
    EXPECT_EQ(store->mainContext()->fetch<UploadEntity>(request).size(), 2U);
    EXPECT_EQ(statusOf(second), UploadCode::queued);
    // The rows stored queued are named, with their stored ids and starts,
    // for the gallery's pane to place; the one left waiting is not.
    ASSERT_TRUE(outcome.rows.has_value());
    ASSERT_FALSE(outcome.rows->empty());
    const auto secondRow = row(second);
    ASSERT_TRUE(secondRow);
    for (const auto& named : *outcome.rows) {
        EXPECT_EQ(named.id, secondRow->objectID());
        EXPECT_FALSE(named.id.isTemporary());
        EXPECT_EQ(named.started, secondRow->dateStarted());
    }
}

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

// Every finished upload pumps the queue, and a pump needs the signed-in
// user: read from the store each time, it cost a drain a query per file.
// Read once, then again only when the sign-in changed.
TEST_F(UploadQueueReadsTest, PumpsReadTheSignedInUserAgainOnlyWhenTheSignInChanged) {
    makeManager();  // pumps once: an empty queue
    const auto rowsRead = [&] { return store->persistentStore()->rowsRead(); };
    const auto tenPumpsRead = [&] {
        const auto before = rowsRead();
        for (int i = 0; i < 10; ++i) manager->pumpQueue();
        return rowsRead() - before;
    };
    EXPECT_EQ(tenPumpsRead(), 0u) << "an empty queue";

    // A sign-in anew (the user row stored, then a new token): the row is
    // read again, once.
    auto other = store->newPrivateContext("sign-in");
    other->performAndWait([&] {
        UserRecordValues user;
        user.uri = std::string("/api/v2/user/") + kUser;
        user.username = kUser;
        UserEntity::createOrUpdate(user, *other);
    });
    mainQueue().runPending();
    setToken(standin.issueToken());
    auto before = rowsRead();
    manager->pumpQueue();
    EXPECT_EQ(rowsRead() - before, 1u) << "the user row, under the new token";
    EXPECT_EQ(tenPumpsRead(), 0u) << "after the sign-in";

    // Signed out (the token gone): nothing starts; signed in again, the
    // file waiting is sent.
    manager->setPause(UploadPause::userRequested());
    const auto file = writeFile("waiting.jpg", "waiting");
    queue({asset(file)});
    setToken(std::nullopt);
    manager->setPause(std::nullopt);
    mainQueue().runPending();
    EXPECT_EQ(statusOf(file), UploadCode::queued);
    setToken(token);
    manager->pumpQueue();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusOf(file), UploadCode::success);
    EXPECT_EQ(tenPumpsRead(), 0u) << "after the queue drained";
}

}  // namespace
}  // namespace tolvane::test
