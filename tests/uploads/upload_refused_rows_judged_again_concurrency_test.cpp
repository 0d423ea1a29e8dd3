// Manual uploads an older version failed at its check (its stricter content
// check refused a real photo, or it could not read a file) are judged once
// more when this version first opens the store: the photo is sent, once; a
// file that is gone fails again in today's words; rows failed for another
// reason, cancelled or uploaded stay as they were and send nothing; the
// next start judges nothing again.

#include <gtest/gtest.h>

#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "store/stack/persistent_store.h"
#include "store/stack/sqlite_connection.h"
#include "support/flawed_media.h"
#include "support/older_store.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The words the version before stored for a file its content check refused.
constexpr const char* kOlderRefusal =
    "Not sent: the file's content is no picture or video (a text, an archive or a key under a photo's name, for "
    "example).";
constexpr double kFinished = 5000.0;

class UploadRefusedRowsJudgedAgainTest : public test::UploadManagerTest {
protected:
    // A row as the older version left it.
    void storeRow(const fs::path& file, std::int16_t status, std::optional<std::string> message) {
        auto context = store->mainContext();
        auto added = UploadEntity::findOrCreate(file, kGalleryUri, *context);
        ASSERT_TRUE(added);
        added->setRawStatus(status);
        added->setErrorMessage(std::move(message));
        added->setRawDateFinished(kFinished);
        context->save();
    }

    // The program starts again on the same store; `older` first makes it
    // the store the version before left.
    void restart(bool older) {
        if (manager) ASSERT_TRUE(waitUntilIdle());
        manager.reset();
        mainQueue().runPending();
        if (older) {
            store->persistentStore()->withConnection(
                [](SqliteConnection& connection) { connection.execute(test::sqlBackToVersion(8)); });
        }
        store = DataManager::open(dir / "Tolvane.sqlite");
        gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(kGalleryUri, true, *store->mainContext());
        // Replacing the default name's entry takes every service under it.
        container.registerDependency(store, {}, true);
        container.registerDependency(network);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(uploads));
        container.registerDependency(std::shared_ptr<ImageAnalysisHandOff>(analysis));
        container.registerDependency(store->mainContext(), "mainContext", true);
        makeManager();
        ASSERT_TRUE(waitUntilIdle());
    }
};

TEST_F(UploadRefusedRowsJudgedAgainTest, ARefusedPhotoIsSentOnceAndNoOtherRowChanges) {
    // A photo with stray bytes between its segments, which an older check
    // refused and today's reads past, as its decoder does.
    const auto photo = dir / "stray bytes.jpg";
    test::flawed_media::writeAll(photo, test::flawed_media::afterFirstSegment(test::mediaBytes(photo, "a photo"),
                                                                              std::string(5000, 'x')));
    const auto gone = dir / "gone.jpg";  // refused, then moved away
    const auto unreachable = writeFile("unreachable.jpg", "a photo the service never got");
    const auto cancelled = writeFile("cancelled.jpg", "a photo the person cancelled");
    const auto uploaded = writeFile("uploaded.jpg", "a photo already sent");
    storeRow(photo, UploadCode::error, kOlderRefusal);
    storeRow(gone, UploadCode::error, kOlderRefusal);
    storeRow(unreachable, UploadCode::error, std::string("The service cannot be reached. Check your internet connection."));
    storeRow(cancelled, UploadCode::canceled, std::nullopt);
    storeRow(uploaded, UploadCode::success, std::nullopt);

    restart(true);

    EXPECT_EQ(statusOf(photo), UploadCode::success);
    EXPECT_EQ(row(photo)->errorMessage(), std::nullopt);
    EXPECT_EQ(uploads->putsOf(md5HexDigest(photo)), 1);
    EXPECT_EQ(statusOf(gone), UploadCode::error);
    EXPECT_EQ(row(gone)->errorMessage(), localized("upload_file_access_error"));
    EXPECT_GT(row(gone)->rawDateFinished(), kFinished);
    const std::tuple<fs::path, std::int16_t, std::optional<std::string>> untouched[] = {
        {unreachable, UploadCode::error, "The service cannot be reached. Check your internet connection."},
        {cancelled, UploadCode::canceled, std::nullopt},
        {uploaded, UploadCode::success, std::nullopt},
    };
    for (const auto& [file, status, message] : untouched) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(statusOf(file), status);
        EXPECT_EQ(row(file)->errorMessage(), message);
        EXPECT_EQ(row(file)->rawDateFinished(), kFinished);
    }
    EXPECT_EQ(uploads->putCount(), 1);

    // The next start judges nothing again: the file that is gone stays
    // failed, and nothing more is sent.
    const double goneFinished = row(gone)->rawDateFinished();
    restart(false);
    EXPECT_EQ(statusOf(gone), UploadCode::error);
    EXPECT_EQ(row(gone)->rawDateFinished(), goneFinished);
    EXPECT_EQ(statusOf(photo), UploadCode::success);
    EXPECT_EQ(uploads->putCount(), 1);
}

}  // namespace
}  // namespace tolvane
