// A watched file given up after its last failure keeps why on its tile and
// in its folder's bar; retried from its tile, or by the menu's Retry Failed
// Uploads, it goes again, and the folder's bar, its row and the tray count
// it at once: no longer "not sent" while it goes, uploaded once it landed.
// Against the stand-in, which refuses the file until told otherwise.

#include <gtest/gtest.h>

#include "autoupload/auto_upload_manager_fixture.h"
#include "core/localized_count.h"
#include "core/string_helpers.h"
#include "presentation/app_menu/app_menu_commands.h"
#include "presentation/application_services.h"
#include "presentation/source_row_progress.h"
#include "presentation/status_line.h"
#include "presentation/upload_counts_words.h"
#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/recording_pane.h"
#include "presentation/upload_pane/watched_folder_status_model.h"

namespace tolvane::test {
namespace {

class WatchedGivenUpRetry : public AutoUploadManagerTest {
protected:
    // bad.jpg is refused until it is given up; good.jpg goes.
    void giveUpBadFile() {
        bad = writeFile("bad.jpg", "refused");
        writeFile("good.jpg", "accepted");
        host->script("bad.jpg", standin::UploadScript::failWithCode(64));
        start();
        for (int failures = 1; failures <= AutoUploadManager::maxRetries; ++failures) {
            ASSERT_TRUE(mainQueue().runUntil(
                [&] {
                    auto record = recordOf(bad);
                    return record && record->errorCount() == failures && manager->runningFileCount() == 0 &&
                           manager->hasRetryTimer();
                },
                std::chrono::seconds(30)))
                << "failure " << failures;
            process.clock.advance(AutoUploadMediaProvider::retryDelay(failures));
            mainQueue().runPending();
        }
        ASSERT_TRUE(waitUntilIdle());
        settleCounts();
        ASSERT_EQ(folderState().givenUp, 1);
        ASSERT_EQ(receivedCount("bad.jpg"), static_cast<std::size_t>(AutoUploadManager::maxRetries));
    }

    void settleCounts() {
        for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
        mainQueue().runPending();
    }

    AutoUploadWorkState folderState() {
        auto state = manager->workState(folders->folders().front());
        return state ? *state : AutoUploadWorkState{};
    }

    // The tray's line, from the folders' states as the tray reads them.
    StatusLine trayLine() {
        StatusLineInputs inputs;
        for (const auto& folder : folders->folders()) inputs.watchedFolders.push_back(manager->workState(folder));
        return statusLine(inputs);
    }

    std::shared_ptr<FolderContentDataSource> folderPane() {
        FolderContentDataSourceServices services;
        useAutoUploadManager(services, manager);
        auto source = FolderContentDataSource::create(folders->folders().front(), services);
        source->setDelegate(pane);
        source->reloadUploads();
        EXPECT_TRUE(mainQueue().runUntil([&] { return source->appliedListings() == 1; }));
        return source;
    }

    UploadTileContent tileOf(FolderContentDataSource& source, const std::string& name) {
        for (int s = 0; s < source.numberOfSections(); ++s) {
            for (int i = 0; i < source.numberOfItems(s); ++i) {
                auto content = source.itemContent({s, i});
                if (content.asset && content.asset->url().filename() == name) return content;
            }
        }
        ADD_FAILURE() << "no tile for " << name;
        return {};
    }

    ApplicationServices menuServices() {
        ApplicationServices services;
        services.userManager = users;
        services.autoUploadManager = manager;
        return services;
    }

    std::filesystem::path bad;
    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
};

TEST_F(WatchedGivenUpRetry, AGivenUpFileSaysWhyOnItsTileAndInItsFoldersBar) {
    ASSERT_NO_FATAL_FAILURE(giveUpBadFile());
    const std::string why = localized("uploaderror_remote_unknown_file_type");
    auto source = folderPane();
    const auto tile = tileOf(*source, "bad.jpg");
    EXPECT_EQ(tile.status.kind, UploadStatus::Kind::fatalError);
    EXPECT_EQ(tile.status.message, why);
    auto bar = WatchedFolderStatusModel::make([&] { return manager->workState(folders->folders().front()); });
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->stateText(), localizedCount("upload_idle_given_up", {1}) + ". " + why);
}

TEST_F(WatchedGivenUpRetry, ATilesRetryIsCountedAtOnceByTheBarTheRowAndTheTray) {
    ASSERT_NO_FATAL_FAILURE(giveUpBadFile());
    const auto folder = folders->folders().front();
    auto bar = WatchedFolderStatusModel::make([&] { return manager->workState(folder); });
    ASSERT_TRUE(bar);
    ASSERT_EQ(trayLine().notSent, 1);
    ASSERT_TRUE(watchedRowWaitText(manager->workState(folder)));

    // Retried from its tile; the service takes it now, slowly: its body is
    // held while the counts are read.
    host->script("bad.jpg", standin::UploadScript::stallAfterBytes(16));
    auto source = folderPane();
    const auto tile = tileOf(*source, "bad.jpg");
    ASSERT_TRUE(tile.actions.retryFailed);
    tile.actions.retryFailed(tile.asset);
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    settleCounts();
    // On its way: no longer counted as not sent anywhere.
    EXPECT_EQ(folderState().givenUp, 0);
    EXPECT_EQ(bar->progressText(), localizedCount("folder_progress", {1, 2}));
    EXPECT_FALSE(watchedRowWaitText(manager->workState(folder))) << *watchedRowWaitText(manager->workState(folder));
    EXPECT_EQ(trayLine().notSent, 0);

    host->releaseStalled();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return recordOf(bad)->isUploaded() && manager->runningFileCount() == 0 && manager->isIdle(); },
        std::chrono::seconds(30)));
    settleCounts();
    EXPECT_EQ(bar->stateText(), localized("upload_idle"));
    EXPECT_EQ(bar->progressText(), localizedCount("folder_progress", {2, 2}));
    EXPECT_FALSE(watchedRowWaitText(manager->workState(folder)));
    EXPECT_EQ(trayLine().notSent, 0);
    EXPECT_EQ(tileOf(*source, "bad.jpg").status.kind, UploadStatus::Kind::completed);
}

TEST_F(WatchedGivenUpRetry, RetryFailedUploadsSendsAGivenUpFileAgain) {
    ASSERT_NO_FATAL_FAILURE(giveUpBadFile());
    const auto services = menuServices();
    // Offered with only a watched file given up, no upload row failed.
    EXPECT_TRUE(appMenuItemState(AppMenuCommand::retryAllUploadAlbums, readAppMenuFacts(services, std::nullopt)).enabled);

    host->script("bad.jpg", standin::UploadScript{});
    retryAllUploadAlbums(services);
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return recordOf(bad)->isUploaded() && manager->runningFileCount() == 0 && manager->isIdle(); },
        std::chrono::seconds(30)))
        << "the given-up file was not sent again";
    EXPECT_EQ(receivedCount("bad.jpg"), static_cast<std::size_t>(AutoUploadManager::maxRetries) + 1);
    settleCounts();
    EXPECT_EQ(folderState().givenUp, 0);
    EXPECT_EQ(folderState().completed, 2);
    EXPECT_EQ(trayLine().notSent, 0);
    EXPECT_FALSE(appMenuItemState(AppMenuCommand::retryAllUploadAlbums, readAppMenuFacts(services, std::nullopt)).enabled);
}

}  // namespace
}  // namespace tolvane::test
