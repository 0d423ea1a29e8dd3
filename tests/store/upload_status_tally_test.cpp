// The stored tally of upload rows per gallery and status follows every way
// a row changes (insert, new status, another gallery, delete, its gallery
// deleted) and is filled from the rows a store of the previous version
// holds. Each case is checked against the rows counted one by one.

#include <gtest/gtest.h>

#include <map>

#include "store/entities/tolvane_model.h"
#include "store/stack/data_manager.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/persistent_store.h"
#include "store/stack/sqlite_connection.h"
#include "store_test_support.h"
#include "support/older_store.h"

namespace tolvane::test {
namespace {

using Counts = std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>;  // (gallery, status) -> rows

class UploadStatusTallyTest : public StoreTest {
protected:
    // What the tally holds, lines at zero left out.
    Counts tallied() { return tallied(manager()); }
    static Counts tallied(DataManager& store) {
        Counts counts;
        store.persistentStore()->withConnection([&](SqliteConnection& connection) {
            auto& statement = connection.prepare(
                "SELECT \"group\", \"value\", \"rows\" FROM \"UploadEntity_statusTally\" WHERE \"rows\" <> 0");
            while (statement.step()) {
                counts[{statement.columnInt(0), statement.columnInt(1)}] = statement.columnInt(2);
            }
            statement.reset();
        });
        return counts;
    }
    // The rows themselves, counted.
    Counts counted() {
        Counts counts;
        manager().persistentStore()->withConnection([&](SqliteConnection& connection) {
            auto& statement = connection.prepare(
                "SELECT COALESCE(\"album\", 0), \"rawStatus\", COUNT(*) FROM \"UploadEntity\" GROUP BY 1, 2");
            while (statement.step()) {
                counts[{statement.columnInt(0), statement.columnInt(1)}] = statement.columnInt(2);
            }
            statement.reset();
        });
        return counts;
    }
};

TEST_F(UploadStatusTallyTest, FollowsEveryChangeOfTheRows) {
    auto context = manager().newPrivateContext("tally");
    context->performAndWait([&] {
        auto first = context->insertNew<UploadAlbumEntity>();
        first->setUri("/api/v2/album/A");
        auto second = context->insertNew<UploadAlbumEntity>();
        second->setUri("/api/v2/album/B");
        std::vector<std::shared_ptr<UploadEntity>> rows;
        for (int i = 0; i < 12; ++i) {
            auto row = context->insertNew<UploadEntity>();
            row->setUniqueIdentifier("row" + std::to_string(i));
            row->setRawStatus(static_cast<std::int16_t>(i % 3 == 0 ? 4 : 0));
            if (i < 10) row->setAlbum(i % 2 == 0 ? first : second);  // two rows without a gallery
            rows.push_back(row);
        }
        context->save();
        EXPECT_EQ(tallied(), counted()) << "inserted";

        // The steps a queue takes, each saved on its own: a finish, a
        // failure, a row moved to the other gallery, one taken out of any.
        const std::vector<std::function<void()>> steps{
            [&] { rows[1]->setRawStatus(4); },
            [&] { rows[2]->setRawStatus(5); },
            [&] { rows[3]->setAlbum(first); },
            [&] { rows[4]->setAlbum(nullptr); },
            [&] {
                rows[5]->setRawStatus(1);
                rows[5]->setAlbum(second);
            },
            [&] { rows[6]->setErrorMessage("changes neither gallery nor status"); },
            [&] { context->deleteObject(rows[7]); },
            [&] { context->deleteObject(rows[11]); },
            // The gallery goes, its rows with it (the foreign key's cascade).
            [&] { context->deleteObject(second); },
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i]();
            context->save();
            EXPECT_EQ(tallied(), counted()) << "after step " << i;
        }
    });
}

TEST_F(UploadStatusTallyTest, AStoreOfThePreviousVersionGetsItsTallyFromItsRows) {
    auto context = manager().newPrivateContext("old rows");
    context->performAndWait([&] {
        auto gallery = context->insertNew<UploadAlbumEntity>();
        gallery->setUri("/api/v2/album/A");
        for (int i = 0; i < 7; ++i) {
            auto row = context->insertNew<UploadEntity>();
            row->setUniqueIdentifier("row" + std::to_string(i));
            row->setRawStatus(static_cast<std::int16_t>(i % 2 == 0 ? 4 : 5));
            if (i != 0) row->setAlbum(gallery);
        }
        context->save();
    });
    const Counts expected = counted();
    // Back to version 3: no tally, no triggers, and none of the later
    // versions' watched-file and upload columns.
    sql(sqlBackToVersion(3));
    auto again = DataManager::open(storeFile());
    EXPECT_EQ(tallied(*again), expected);
    EXPECT_EQ(expected.size(), 3u);  // the row without a gallery and the gallery's two statuses
}

}  // namespace
}  // namespace tolvane::test
