// A store of the version before one mark of what was left in flight: its
// rows keep what they meant. A row carrying a choice whose file was let go
// keeps its mark under the new name; one that never let its file go stays
// unmarked (it sent nothing); a plain row that version left uploading or
// preparing may have sent its file, so it is marked and held at the next
// start; a queued row is not.

#include <gtest/gtest.h>

#include <map>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store_test_support.h"
#include "support/older_store.h"

namespace tolvane::test {
namespace {

class InFlightMarksMigrationTest : public StoreTest {};

TEST_F(InFlightMarksMigrationTest, RowsOfTheVersionBeforeKeepWhatTheirMarksMeant) {
    const struct {
        const char* name;
        std::int16_t status;
        std::int16_t strategy;
        bool letGo;  // the earlier version's mark
        bool marked;
    } cases[] = {
        {"plain-uploading", 1, 0, false, true},
        {"plain-preparing", 11, 0, false, true},
        {"plain-queued", 0, 0, false, false},
        {"plain-uploaded", 4, 0, false, false},
        {"choice-never-let-go", 1, 2, false, false},
        {"choice-let-go", 1, 2, true, true},
    };
    auto context = manager().newPrivateContext("old rows");
    context->performAndWait([&] {
        for (const auto& c : cases) {
            auto row = context->insertNew<UploadEntity>();
            row->setUniqueIdentifier(c.name);
            row->setRawStatus(c.status);
            row->setRawDuplicateStrategy(c.strategy);
            if (c.letGo) row->setInFlightSince(std::chrono::system_clock::now());
        }
        context->save();
    });
    // Back to version 6: the manual rows' mark under its old name, the
    // watched files' too, no pace and no image origins.
    sql(sqlBackToVersion(6));
    auto again = DataManager::open(storeFile());
    auto reader = again->newPrivateContext("migrated rows");
    reader->performAndWait([&] {
        std::map<std::string, bool> marked;
        for (const auto& row : reader->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
            marked[row->uniqueIdentifier()] = row->inFlightSince().has_value();
            EXPECT_FALSE(row->wholeBodySeconds()) << row->uniqueIdentifier();
        }
        ASSERT_EQ(marked.size(), std::size(cases));
        for (const auto& c : cases) EXPECT_EQ(marked[c.name], c.marked) << c.name;
    });
}

}  // namespace
}  // namespace tolvane::test
