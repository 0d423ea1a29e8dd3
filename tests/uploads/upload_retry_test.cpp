// "Retry Failures" puts a gallery's failed and cancelled rows back in the
// queue as one change: one save and one "uploadsQueued", however many rows.

#include <gtest/gtest.h>

#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

class UploadRetryTest : public UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);  // paused: nothing starts, only the queue is looked at
        watcher = store->newPrivateContext("save watcher");
        watcher->performAndWait([this] {
            watcher->addMergeObserver([this](const ContextDidSave& notice) {
                std::lock_guard lock(savesMutex);
                savedRowCounts.push_back(notice.updated.size());
            });
        });
    }
    void TearDown() override {
        watcher.reset();
        UploadManagerTest::TearDown();
    }

    std::shared_ptr<UploadEntity> addRow(const std::string& name, std::int16_t code) {
        auto context = store->mainContext();
        auto added = UploadEntity::findOrCreate(dir / name, kGalleryUri, *context);
        added->setRawStatus(code);
        added->setErrorMessage(code == UploadCode::error ? std::optional<std::string>("failed") : std::nullopt);
        added->setRawDateFinished(code == UploadCode::queued ? 0 : 5);
        return added;
    }
    // The saves of the main context since the last call, by rows changed.
    std::vector<std::size_t> takeSaves() {
        watcher->performAndWait([] {});  // merges run there in commit order
        std::lock_guard lock(savesMutex);
        return std::exchange(savedRowCounts, {});
    }

    std::shared_ptr<TNManagedObjectContext> watcher;
    std::mutex savesMutex;
    std::vector<std::size_t> savedRowCounts;
};

TEST_F(UploadRetryTest, AGallerysFailuresGoBackInOneSaveAndOneAnnouncement) {
    // (code, goes back to the queue)
    const std::vector<std::pair<std::int16_t, bool>> codes = {
        {UploadCode::error, true},     {UploadCode::canceled, true}, {UploadCode::success, false},
        {UploadCode::queued, false},   {UploadCode::duplicate, false}, {9, false} /* error still pending */,
    };
    std::size_t expected = 0;
    for (int i = 0; i < 60; ++i) {
        const auto& [code, retried] = codes[i % codes.size()];
        addRow(fmt::format("f{}.jpg", i), code);
        if (retried) ++expected;
    }
    store->mainContext()->save();
    takeSaves();

    manager->retryAllFailed({gallery});

    EXPECT_EQ(takeSaves(), std::vector<std::size_t>{expected});
    EXPECT_EQ(countNotes(UploadNotification::uploadsQueued), 1u);
    {
        std::lock_guard lock(notesMutex);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].albums, std::vector<std::shared_ptr<UploadAlbumEntity>>{gallery});
    }
    for (int i = 0; i < 60; ++i) {
        const auto& [code, retried] = codes[i % codes.size()];
        auto found = row(dir / fmt::format("f{}.jpg", i));
        EXPECT_EQ(found->rawStatus(), retried ? UploadCode::queued : code) << i;
        if (retried) {
            EXPECT_EQ(found->errorMessage(), std::nullopt);
            EXPECT_EQ(found->rawDateFinished(), 0);
        }
    }

    // Nothing left to retry: no save, no announcement.
    manager->retryAllFailed({gallery});
    EXPECT_TRUE(takeSaves().empty());
    EXPECT_EQ(countNotes(UploadNotification::uploadsQueued), 1u);
}

TEST_F(UploadRetryTest, OneRowsRetryStillNamesItsFile) {
    auto failed = addRow("one.jpg", UploadCode::error);
    store->mainContext()->save();
    takeSaves();
    EXPECT_TRUE(manager->retryUpload(failed));
    EXPECT_EQ(takeSaves(), std::vector<std::size_t>{1});
    std::lock_guard lock(notesMutex);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, UploadNotification::uploadsQueued);
    EXPECT_TRUE(notes[0].hasAsset);
}

}  // namespace
}  // namespace tolvane::test
