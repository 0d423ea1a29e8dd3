// A store an older version left, opened by this one: the manual rows it
// failed because its content check refused the file, or because it could
// not read it, go back to the queue once, as a person's Retry puts them
// (waiting, not finished, no message). They are told apart by the words
// those versions stored, the only trace of why a row failed. Every other
// row keeps what it had; the next open judges nothing again; an open that
// fails while it judges leaves the store as the older version left it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/persistent_store.h"
#include "store/stack/sqlite_connection.h"
#include "store/stack/store_error.h"
#include "store_test_support.h"
#include "support/older_store.h"

namespace tolvane::test {
namespace {

// (status, message, finished) of one row.
using Kept = std::tuple<std::int16_t, std::optional<std::string>, double>;

struct OldRow {
    const char* name;
    std::int16_t status;
    std::optional<std::string> message;
    bool judgedAgain;
};

// The words older versions stored, each as it stood in their string table.
const OldRow kOldRows[] = {
    {"key-as-photo.jpg", 5,
     "Not sent: the file's content is not the kind of file its name says (a name ending in .jpg on something that is "
     "no JPEG picture, for example).",
     true},
    {"stray-bytes.jpg", 5,
     "Not sent: the file's content is no picture or video (a text, an archive or a key under a photo's name, for "
     "example).",
     true},
    {"transport-stream.mts", 5,
     "Not sent: the file's content is not a picture or video (a text, an archive or a key under a photo's name, for "
     "example).",
     true},
    {"cut-movie.mp4", 5, "Not sent: the picture or video is damaged or cut short, so nothing in it can be shown or played.",
     true},
    {"copied-while-chosen.jpg", 5, "Not sent: the file is empty, so there is nothing to upload.", true},
    {"half-copied.mov", 5, "The file could not be read.", true},
    // A build whose string table was missing stored the key.
    {"refused-by-key.heic", 5, "upload_file_not_its_kind", true},
    {"unreadable-by-key.avi", 5, "upload_file_access_error", true},
    // Other failures and other statuses.
    {"unreachable.jpg", 5, "The service cannot be reached. Check your internet connection.", false},
    {"signed-out.jpg", 5, "Your sign-in is no longer accepted. Please sign in again to keep uploading.", false},
    {"too-large.jpg", 5, "The file is larger than the service accepts. Make a smaller copy and upload that.", false},
    {"changed-while-sent.jpg", 5,
     "The file changed while it was sent, so what the service stored is not the file as it is now; it will be sent "
     "again (files of a watched folder by themselves, others when retried).",
     false},
    {"with-no-words.jpg", 5, std::nullopt, false},
    {"cancelled.jpg", 6, std::nullopt, false},
    {"cancelled-with-refused-words.jpg", 6, "The file could not be read.", false},
    {"duplicate.jpg", 7, std::nullopt, false},
    {"uploaded.jpg", 4, std::nullopt, false},
    {"queued.jpg", 0, std::nullopt, false},
};

constexpr double kFinished = 5000.0;

class ManualRowsJudgedAgainTest : public StoreTest {
protected:
    // The rows as the older version saved them, in a store of version 8.
    void writeOlderStore() {
        auto context = manager().newPrivateContext("older rows");
        context->performAndWait([&] {
            for (const auto& old : kOldRows) {
                auto row = context->insertNew<UploadEntity>();
                row->setUniqueIdentifier(old.name);
                row->setSourceFileURL(std::string("/photos/") + old.name);
                row->setRawStatus(old.status);
                row->setErrorMessage(old.message);
                row->setRawDateFinished(old.status == 0 ? 0 : kFinished);
            }
            context->save();
        });
        sql(sqlBackToVersion(8));
    }

    static std::map<std::string, Kept> rows(DataManager& store) {
        std::map<std::string, Kept> kept;
        auto reader = store.newPrivateContext("reader");
        reader->performAndWait([&] {
            for (const auto& row : reader->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
                kept[row->uniqueIdentifier()] = {row->rawStatus(), row->errorMessage(), row->rawDateFinished()};
            }
        });
        return kept;
    }
    static std::int64_t storeVersion(DataManager& store) {
        std::int64_t version = -1;
        store.persistentStore()->withConnection(
            [&](SqliteConnection& connection) { version = connection.pragmaInt("user_version"); });
        return version;
    }
    // Rows per status as the stored tally counts them.
    static std::map<std::int64_t, std::int64_t> tally(DataManager& store) {
        std::map<std::int64_t, std::int64_t> counts;
        store.persistentStore()->withConnection([&](SqliteConnection& connection) {
            auto& statement = connection.prepare(
                "SELECT \"value\", \"rows\" FROM \"UploadEntity_statusTally\" WHERE \"group\" = 0 AND \"rows\" <> 0");
            while (statement.step()) counts[statement.columnInt(0)] = statement.columnInt(1);
            statement.reset();
        });
        return counts;
    }
};

TEST_F(ManualRowsJudgedAgainTest, RowsRefusedOrUnreadableGoBackToTheQueueOnceAndNoOtherRowChanges) {
    writeOlderStore();
    auto opened = DataManager::open(storeFile());
    const auto after = rows(*opened);
    ASSERT_EQ(after.size(), std::size(kOldRows));
    std::map<std::int64_t, std::int64_t> expectedTally;
    for (const auto& old : kOldRows) {
        SCOPED_TRACE(old.name);
        const Kept expected = old.judgedAgain ? Kept{0, std::nullopt, 0.0}
                                              : Kept{old.status, old.message, old.status == 0 ? 0 : kFinished};
        EXPECT_EQ(after.at(old.name), expected);
        ++expectedTally[std::get<0>(expected)];
    }
    EXPECT_EQ(tally(*opened), expectedTally);

    // Judged again, a refusal is stored in today's words; the next open
    // leaves it failed.
    sql("UPDATE \"UploadEntity\" SET \"rawStatus\" = 5, \"rawDateFinished\" = 6000, \"errorMessage\" = "
        "'Not sent: the picture or video is damaged or cut short, so nothing in it can be shown or played.' "
        "WHERE \"uniqueIdentifier\" = 'cut-movie.mp4'");
    const auto before = rows(*opened);
    opened.reset();
    auto again = DataManager::open(storeFile());
    EXPECT_EQ(rows(*again), before);
    EXPECT_EQ(std::get<0>(before.at("cut-movie.mp4")), 5);
}

TEST_F(ManualRowsJudgedAgainTest, AnOpenThatFailsWhileJudgingLeavesTheOlderStoreAsItWas) {
    writeOlderStore();
    const auto older = rows(manager());
    // The last row the judgement reaches cannot be written, as on a full disk.
    sql("CREATE TRIGGER \"full_disk\" BEFORE UPDATE OF \"rawStatus\" ON \"UploadEntity\" "
        "WHEN NEW.\"uniqueIdentifier\" = 'unreadable-by-key.avi' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    EXPECT_THROW(DataManager::open(storeFile()), StoreError);
    EXPECT_EQ(rows(manager()), older);
    EXPECT_EQ(storeVersion(manager()), 8);

    // Once it can be written, the next open judges them.
    sql("DROP TRIGGER \"full_disk\"");
    auto opened = DataManager::open(storeFile());
    EXPECT_EQ(storeVersion(*opened), tolvaneModel().version());
    EXPECT_EQ(rows(*opened).at("unreadable-by-key.avi"), (Kept{0, std::nullopt, 0.0}));
}

}  // namespace
}  // namespace tolvane::test
