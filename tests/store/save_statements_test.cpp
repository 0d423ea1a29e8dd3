// The statements every save runs (the transaction's begin and end, the
// sync level of a save that does not wait for the disk) stay prepared on
// the store's connections: the upload queue's drain saves on the main
// thread several times per file, and compiling them every time cost as much
// as the rows' own updates. The connection still goes back to the pool
// syncing every commit.

#include <gtest/gtest.h>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/persistent_store.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(SaveStatementsTest, RepeatedSavesCompileNoStatementAndLeaveTheConnectionSyncing) {
    test::TempDir dir;
    auto manager = DataManager::open(dir / "Tolvane.sqlite");
    auto& store = *manager->persistentStore();
    auto context = manager->newPrivateContext("writer");
    struct Case {
        const char* name;
        bool synced;
    };
    for (const Case& save : {Case{"synced", true}, Case{"unsynced", false}}) {
        SCOPED_TRACE(save.name);
        context->performAndWait([&] {
            auto row = UploadEntity::findOrCreate(std::string("/photos/") + save.name + ".jpg", "/album/1", *context);
            context->save();
            const auto changeAndSave = [&](std::int16_t status) {
                row->setRawStatus(status);
                if (save.synced) context->save();
                else context->saveWithoutSync();
            };
            changeAndSave(1);  // the texts of this kind of save, prepared once
            const auto before = store.statementsCompiled();
            for (std::int16_t status = 2; status < 12; ++status) changeAndSave(status);
            EXPECT_EQ(store.statementsCompiled(), before) << "ten saves of one changed row";
            EXPECT_EQ(row->rawStatus(), 11);
        });
        // Whichever connection saved went back syncing (2: FULL).
        store.withConnection([](SqliteConnection& connection) {
            EXPECT_EQ(connection.pragmaInt("synchronous"), 2);
        });
    }
    // Every save's change is what a new reader of the file finds.
    auto reader = manager->newPrivateContext("reader");
    reader->performAndWait([&] {
        FetchRequest request(UploadEntity::entityDescription());
        request.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{11}));
        EXPECT_EQ(reader->count(request), 2u);
    });
}

}  // namespace
}  // namespace tolvane
