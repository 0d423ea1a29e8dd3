// A file is sent, then the save that records it fails (a full disk): the
// row must not read uploaded anywhere, since the store does not keep it.
// The failure comes from a file-system layer of SQLite's that passes
// everything through to the default one until told to refuse writes.

#include "core/string_helpers.h"
#include "support/sqlite_disk_layer.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
// Named: the tests of this folder are compiled together.
namespace upload_save_failure {

class UploadSaveFailureTest : public test::UploadManagerTest {
protected:
    // Made before the fixture opens its store, dropped after the fixture,
    // which holds the store to its end, has gone.
    static void SetUpTestSuite() { layer = std::make_unique<test::SqliteDiskLayer>(); }
    static void TearDownTestSuite() { layer.reset(); }

    void SetUp() override {
        UploadManagerTest::SetUp();
        storeNotSaved.emplace(NotificationCenter::defaultCenter(),
                              NotificationCenter::defaultCenter().addObserver(
                                  UploadNotification::uploadStoreNotSaved, [this](const Notification&) { ++notSaved; }));
    }
    void TearDown() override {
        layer->refuseWrites(false);
        UploadManagerTest::TearDown();
        storeNotSaved.reset();
    }

    static std::unique_ptr<test::SqliteDiskLayer> layer;
    std::optional<ScopedObserver> storeNotSaved;
    int notSaved = 0;
};

std::unique_ptr<test::SqliteDiskLayer> UploadSaveFailureTest::layer;

TEST_F(UploadSaveFailureTest, ASentFileWhoseRowCannotBeSavedDoesNotReadUploaded) {
    const auto file = writeFile("kept.jpg", "sent, not recorded");
    makeManager();
    queue({asset(file)});
    // Writes fail from the moment the upload runs: its end cannot be saved.
    ASSERT_TRUE(mainQueue().runUntil([&] { return statusOf(file) == UploadCode::uploading; },
                                     std::chrono::seconds(20)));
    layer->refuseWrites(true);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads->putCount(), 1) << "the file was not sent";
    EXPECT_GE(notSaved, 1) << "the failed save was not reported";

    // Every completion notice of the row, as the window reads it.
    std::vector<test::PostedNote> completed;
    {
        std::lock_guard lock(notesMutex);
        for (const auto& note : notes) {
            if (note.name == UploadNotification::uploadCompleted && note.row) completed.push_back(note);
        }
    }
    ASSERT_FALSE(completed.empty());
    const auto row = completed.back().row;
    EXPECT_NE(row->rawStatus(), UploadCode::success) << "the row reads uploaded though the store does not keep it";
    const auto shown = UploadStatus::make(row->rawStatus(), std::nullopt, row->errorMessage());
    EXPECT_NE(shown.kind, UploadStatus::Kind::completed);
    ASSERT_TRUE(shown.message);
    // It says the file went out but was not recorded.
    const auto said = localized("upload_not_recorded");
    EXPECT_NE(said, "upload_not_recorded");  // the text exists
    EXPECT_EQ(shown.message->substr(0, said.find("%1")), said.substr(0, said.find("%1"))) << *shown.message;

    // What the store keeps, read by a connection of its own: not uploaded.
    layer->refuseWrites(false);
    auto reader = DataManager::open(dir / "Tolvane.sqlite");
    auto context = reader->newPrivateContext("check");
    context->performAndWait([&] {
        FetchRequest request(UploadEntity::entityDescription());
        for (const auto& stored : context->fetch<UploadEntity>(request)) {
            EXPECT_NE(stored->rawStatus(), UploadCode::success);
        }
    });
}

}  // namespace upload_save_failure
}  // namespace tolvane
