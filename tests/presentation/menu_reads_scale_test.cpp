// What the window works out after every upload notification while a drain
// runs (the main context then always holds unsaved rows): the application
// menu's facts, the tray's Pause/Resume and Preferences entries, and the
// tray's line with its counted text. They read the store's tally and the
// unsaved rows, never the stored queue, and compile no message once the
// line has been shown: the same work for two thousand rows as for ten.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/localized_count.h"
#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/status_line.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/user_entity.h"
#include "store/stack/persistent_store.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

class MenuReadsScaleTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);  // paused: rows stay where the test puts them
        auto context = store->mainContext();
        auto user = UserEntity::current(*context);
        ASSERT_TRUE(user);
        user->setAuthenticated(true);
        context->save();
        AuthenticatedUserManager::Services userServices;
        userServices.dataManager = store;
        userServices.hasToken = [] { return true; };
        userServices.clearToken = [] {};
        services.userManager = std::make_shared<AuthenticatedUserManager>(userServices);
        services.uploadManager = manager;
        services.dataManager = store;
    }

    // Rows of the gallery, numbered on from those already filled: six in
    // ten done, three failed, one waiting (a drain half-way).
    void fill(std::size_t rows) {
        auto filler = store->newPrivateContext("filler");
        filler->performAndWait([&] {
            auto album = filler->existing<UploadAlbumEntity>(gallery->objectID());
            for (std::size_t i = 0; i < rows; ++i, ++filled) {
                auto row = filler->insertNew<UploadEntity>();
                const auto file = dir / fmt::format("m{}.jpg", filled);
                row->setSourceFileURL(file);
                row->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(file, kGalleryUri));
                row->setAlbum(album);
                row->setDateStarted(static_cast<double>(filled));
                row->setRawStatus(filled % 10 < 6   ? UploadCode::success
                                  : filled % 10 < 9 ? UploadCode::error
                                                    : UploadCode::queued);
            }
            filler->save();
        });
        mainQueue().runPending();
    }

    // What a drain leaves unsaved between two notifications: a done row
    // sending again, one finished, one starting.
    void changePending() {
        FetchRequest firstRows(UploadEntity::entityDescription());
        firstRows.sortedBy(UploadEntity::Attribute::dateStarted).limitedTo(3);
        auto rows = store->mainContext()->fetch<UploadEntity>(firstRows);
        ASSERT_EQ(rows.size(), 3U);
        rows.at(0)->setRawStatus(UploadCode::uploading);
        rows.at(1)->setRawStatus(UploadCode::success);
        rows.at(2)->setRawStatus(UploadCode::preparing);
    }

    struct Work {
        std::uint64_t rows = 0;   // rows and ids the store read
        std::uint64_t steps = 0;  // SQLite's steps: index entries walked, too
        std::uint64_t formats = 0;
        AppMenuFacts facts;
        std::string line;
    };

    // One notification's worth of reading, as the tray and the menus do it.
    Work readAsTheWindowDoes() {
        const auto& persistent = *store->persistentStore();
        Work work;
        const auto rowsBefore = persistent.rowsRead() + persistent.keysRead();
        const auto stepsBefore = persistent.stepsRun();
        const auto formatsBefore = countMessagesCompiled();
        work.facts = readAppMenuFacts(services, SourceItem{GalleryItem{gallery->objectID()}});
        (void)readAppMenuPauseFacts(services);
        EXPECT_TRUE(appMenuSignedIn(services));
        StatusLineInputs inputs;
        inputs.failedUploads = manager->failedUploadCount();
        for (const auto& album : manager->destinationAlbums()) inputs.galleries.push_back(manager->workStateForAlbum(*album));
        work.line = statusLineText(statusLine(inputs));
        work.rows = persistent.rowsRead() + persistent.keysRead() - rowsBefore;
        work.steps = persistent.stepsRun() - stepsBefore;
        work.formats = countMessagesCompiled() - formatsBefore;
        return work;
    }

    ApplicationServices services;
    std::size_t filled = 0;
};

TEST_F(MenuReadsScaleTest, TheMenusAndTheTrayLineCostTheSameForTwoThousandRowsAsForTenWithChangesPending) {
    constexpr std::size_t kRows = 2'000;
    auto context = store->mainContext();
    fill(10);
    changePending();
    ASSERT_TRUE(context->hasChanges());
    (void)readAsTheWindowDoes();  // the line's first showing compiles its message
    const auto few = readAsTheWindowDoes();
    // Of ten rows six were done: two of them moved out of "done".
    EXPECT_EQ(few.facts.finishedUploads, 4U + 3U);
    EXPECT_EQ(few.facts.failedUploads, 3U);
    EXPECT_TRUE(few.facts.hasActiveUploads);
    EXPECT_TRUE(few.facts.signedIn);
    EXPECT_EQ(few.facts.selection.kind, AppMenuSelection::Kind::gallery);
    context->rollback();

    fill(kRows - 10);
    changePending();
    const auto many = readAsTheWindowDoes();
    EXPECT_EQ(many.facts.finishedUploads, 1'198U + 600U);
    EXPECT_EQ(many.facts.failedUploads, 600U);
    EXPECT_TRUE(many.facts.hasActiveUploads);
    EXPECT_NE(many.line, few.line);
    EXPECT_EQ(many.rows, few.rows) << "rows and ids read with ten rows: " << few.rows;
    // Counting the finished rows instead walks some 1,800 index entries.
    EXPECT_LE(many.steps, few.steps + 16) << "few: " << few.steps << ", many: " << many.steps;
    EXPECT_EQ(few.formats, 0U);
    EXPECT_EQ(many.formats, 0U);
    context->rollback();
}

}  // namespace
}  // namespace tolvane
