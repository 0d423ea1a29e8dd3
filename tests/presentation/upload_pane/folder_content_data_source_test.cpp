// A watched folder's upload pane content: its files by directory, each
// file's status, and what it asks of the pane.

#include "presentation/upload_pane/folder_content_data_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "presentation/upload_pane/recording_pane.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/autoupload_test_support.h"
#include "autoupload/folder_manager.h"
#include "platform/main_queue.h"
#include "support/temp_dir.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

// Fixture for a watched folder's source over a real temporary directory named "Photos". Its
// services answer every status as completed, count listings and status bars, and leave thumbnails
// to the test.
class FolderContentDataSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "Photos";
        std::filesystem::create_directories(root);
    }
    // The source is dropped before the main queue is drained. Any listing still queued then meets
    // no source, and no queued work is left over for the next test.
    void TearDown() override {
        source.reset();
        mainQueue().runPending();
    }

    // Creates any missing parent directories first, so nested paths such as "2024/Trip/deep.jpg"
    // can be written in one call.
    void write(const std::filesystem::path& relative) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "photo";
    }

    // Builds a new folder and source on each call, so the table test can rebuild them per case.
    // The same pane is kept, so its reload count runs on across calls.
    void makeSource() {
        folder = AutoUploadFolder::make(root);
        FolderContentDataSourceServices services;
        services.thumbnails = thumbnails;
        // Records each file name the source asks about, in order. Every answer is completed, so a
        // tile's status shows where it came from.
        services.uploadStatus = [this](const FileMediaAssetRef& asset) {
            statusAsked.push_back(asset->url().filename().string());
            UploadStatus status;
            status.kind = UploadStatus::Kind::completed;
            return status;
        };
        services.listFolder = [this](const std::shared_ptr<AutoUploadFolder>& listed,
                                     std::function<void(std::vector<FileMediaAssetRef>)> done) {
            // Counting here lets a test tell a reload that lists the folder again apart from one
            // that only redraws the pane.
            ++listings;
            // Passes the source's completion straight to the folder's own contents loading, so the
            // listing reaches the source the way it does outside the test.
            listed->loadContents(std::move(done));
        };
        services.makeStatusBar = [this](const std::shared_ptr<AutoUploadFolder>&) {
            // Counts calls to the factory, so a test can show that an accessory was never asked
            // for.
            ++statusBarsMade;
            return std::make_shared<UploadPaneAccessory>();
        };
        source = FolderContentDataSource::create(folder, std::move(services));
        // Set right after creation, so the pane records the first reload a listing causes.
        source->setDelegate(pane);
    }

    // Takes the applied-listing count before asking for a reload and waits for it to rise. The
    // listing only shows once the main queue has run, and an unchanged count fails the test.
    void list() {
        const auto applied = source->appliedListings();
        source->reloadUploads();
        ASSERT_TRUE(mainQueue().runUntil([&] { return source->appliedListings() > applied; }));
    }

    // Returns the section labels in the order the source reports them; a source with no sections
    // gives an empty list.
    std::vector<std::string> headers() {
        std::vector<std::string> labels;
        for (int s = 0; s < source->numberOfSections(); ++s) labels.push_back(source->sectionHeader(s).label);
        return labels;
    }

    // Someone signed in (the scan classifies files by the account's kinds),
    // the manual clock and a fixed mount table.
    AutoUploadProcess process;
    TempDir dir;
    std::filesystem::path root;
    std::shared_ptr<AutoUploadFolder> folder;
    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
    std::shared_ptr<ScriptedThumbnails> thumbnails = std::make_shared<ScriptedThumbnails>();
    std::shared_ptr<FolderContentDataSource> source;
    // File names in the order their status was asked for.
    std::vector<std::string> statusAsked;
    int listings = 0;
    int statusBarsMade = 0;
};

// Each case lists files to write and the section labels expected. Only directories holding files
// get a section, so "a/one.jpg" with "B/two.jpg" has no "PHOTOS" section. Uppercase sorts first:
// "B" comes before "a", and "A" before "b".
TEST_F(FolderContentDataSourceTest, SectionsFollowTheDirectoriesAsWrittenUpperCaseFirst) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases = {
        {{"top.jpg"}, {"PHOTOS"}},
        {{"top.jpg", "b/one.jpg", "A/two.jpg"}, {"PHOTOS", "PHOTOS/A", "PHOTOS/B"}},
        {{"a/one.jpg", "B/two.jpg"}, {"PHOTOS/B", "PHOTOS/A"}},
        // Sorted by the encoded name ("My%20Trip" before "MyTrip"), shown
        // with its space.
        {{"MyTrip/x.jpg", "My Trip/y.jpg"}, {"PHOTOS/MY TRIP", "PHOTOS/MYTRIP"}},
        {{"2024/Trip/deep.jpg", "2024/top.jpg"}, {"PHOTOS/2024", "PHOTOS/2024/TRIP"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // Clears the previous case's files so each layout is listed on its own.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const auto& file : c.files) write(file);
        makeSource();
        list();
        EXPECT_EQ(headers(), c.headers);
        EXPECT_FALSE(source->error());
        // &c - cases.data() is the case's index. The pane is shared across cases, so the third
        // case (index 2) expects three reloads in all, one per listing.
        EXPECT_EQ(pane->reloads, static_cast<int>(&c - cases.data()) + 1);
    }
}

TEST_F(FolderContentDataSourceTest, TilesShowEachFileWithTheManagersStatus) {
    write("a.jpg");
    write("sub/c.jpg");
    makeSource();
    list();
    ASSERT_EQ(source->numberOfSections(), 2);
    // Section 0 is the root holding a.jpg, so {1, 0} is the first file of the "sub" directory,
    // c.jpg.
    auto tile = source->itemContent({1, 0});
    ASSERT_TRUE(tile.asset);
    EXPECT_EQ(tile.asset->url(), root / "sub" / "c.jpg");
    EXPECT_EQ(tile.status.kind, UploadStatus::Kind::completed);
    EXPECT_TRUE(tile.typeLabel.empty()) << "an image has no kind label";
    // Only the reveal and the retry are offered.
    EXPECT_TRUE(tile.actions.retryFailed);
    EXPECT_FALSE(tile.actions.cancel || tile.actions.allowDuplicate || tile.actions.replaceDuplicate ||
                 tile.actions.clearDuplicate);
    // Past the last section the source gives an empty tile rather than failing. An unknown section
    // likewise has no items.
    EXPECT_FALSE(source->itemContent({2, 0}).asset);
    EXPECT_EQ(source->numberOfItems(7), 0);

    EXPECT_EQ(source->title(), "Photos");
    EXPECT_EQ(source->privacyLevel(), NodePrivacyLevel::private_);
    EXPECT_EQ(source->destinationHeader().title, "Photos (Private Gallery)");
    // The accessory comes from the makeStatusBar service the fixture supplied.
    EXPECT_TRUE(source->makeAccessory());
}

TEST_F(FolderContentDataSourceTest, AnUnmountedFolderShowsItsErrorAndNoStatusBar) {
    write("a.jpg");
    makeSource();
    list();
    ASSERT_EQ(source->numberOfSections(), 1);
    // The error is set on the folder after listing, with no new listing. The section count still
    // drops from 1 to 0 at once.
    folder->setError(FolderError::notAttached());
    EXPECT_EQ(source->numberOfSections(), 0);
    ASSERT_TRUE(source->error());
    EXPECT_EQ(source->error()->kind(), FolderError::Kind::notAttached);
    EXPECT_EQ(source->makeAccessory(), nullptr);
    // Nothing made a status bar, not even the makeAccessory call above, because the folder has an
    // error.
    EXPECT_EQ(statusBarsMade, 0);
}

TEST_F(FolderContentDataSourceTest, OneFilesProgressRefreshesOneTile) {
    write("a.jpg");
    write("b.jpg");
    write("sub/c.jpg");
    makeSource();
    list();
    auto c = source->file({1, 0});
    ASSERT_TRUE(c);
    // The manager's record of the file is another object, equal to ours.
    auto posted = std::make_shared<FileMediaAsset>(c->url(), c->uploadType(), c->modificationDate());
    for (const char* name : {UploadNotification::autoUploadStarted, UploadNotification::uploadProgressUpdate,
                             UploadNotification::autoUploadCompleted}) {
        NotificationCenter::defaultCenter().post(name, nullptr, UserInfo{{UploadNotificationKey::asset, posted}});
    }
    // Each of the three notifications refreshes the one tile in place. The single reload is still
    // the one the listing caused.
    EXPECT_EQ(pane->refreshed, (std::vector<UploadIndexPath>{{1, 0}, {1, 0}, {1, 0}}));
    EXPECT_EQ(pane->reloads, 1);

    // A manual upload's progress carries no file; a file not listed here.
    const auto calls = pane->calls();
    NotificationCenter::defaultCenter().post(UploadNotification::uploadProgressUpdate, nullptr,
                                             UserInfo{{UploadNotificationKey::progress, 0.5}});
    NotificationCenter::defaultCenter().post(
        UploadNotification::autoUploadStarted, nullptr,
        UserInfo{{UploadNotificationKey::asset, std::make_shared<FileMediaAsset>(dir.path() / "x.jpg", FileType::image)}});
    EXPECT_EQ(pane->calls(), calls);
}

TEST_F(FolderContentDataSourceTest, PauseReloadsWithoutListingAndOnlyItsOwnFolderRelists) {
    write("a.jpg");
    makeSource();
    list();
    ASSERT_EQ(listings, 1);
    // Pausing changes how statuses show, so the pane reloads. The files are unchanged, so
    // listFolder is not called.
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingPaused);
    EXPECT_EQ(pane->reloads, 2);
    EXPECT_EQ(listings, 1);

    // A folder at a different path: its change must not make this source list again.
    auto other = AutoUploadFolder::make(dir.path() / "Elsewhere");
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderChanged, nullptr,
                                             UserInfo{{FolderManagerNotification::folderKey, other}});
    EXPECT_EQ(listings, 1);
    // The same folder as another object (decoded again) still counts.
    auto same = AutoUploadFolder::make(root);
    NotificationCenter::defaultCenter().post(FolderManagerNotification::includeRawChanged, nullptr,
                                             UserInfo{{FolderManagerNotification::folderKey, same}});
    EXPECT_EQ(listings, 2);
    // The second listing goes through listFolder and the main queue as the first did. Waiting
    // shows it is applied before teardown.
    ASSERT_TRUE(mainQueue().runUntil([&] { return source->appliedListings() == 2; }));
}

TEST_F(FolderContentDataSourceTest, ThumbnailsFollowTheTilesOnScreenAndGoWithTheSource) {
    write("a.jpg");
    write("b.jpg");
    makeSource();
    list();
    auto a = source->file({0, 0});
    auto b = source->file({0, 1});
    source->requestThumbnail(a, {0, 0}, 200);
    source->requestThumbnail(b, {0, 1}, 200);
    // The pending request for a is withdrawn from the provider, so the answer for a below finds
    // nothing and returns false.
    source->cancelThumbnail(*a, {0, 0});
    EXPECT_FALSE(thumbnails->answer(a->urlText(), std::make_shared<SizedImage>(10)));
    // Only b's answer reaches the pane, tagged with b's file.
    ASSERT_TRUE(thumbnails->answer(b->urlText(), std::make_shared<SizedImage>(10)));
    ASSERT_EQ(pane->thumbnails.size(), 1u);
    EXPECT_EQ(pane->thumbnails[0].file, b->urlText());

    // Asked again and left unanswered, so destroying the source has a request to cancel.
    source->requestThumbnail(a, {0, 0}, 200);
    const int calls = pane->calls();
    source.reset();
    // The first entry is the explicit cancel. The second is the source cancelling the
    // still-pending request as it goes. b is absent because its request was already answered.
    EXPECT_EQ(thumbnails->cancelled, (std::vector<std::string>{a->urlText(), a->urlText()}));
    // Without removing its observers, these would reach a destroyed source.
    for (const char* name : {UploadNotification::uploadingPaused, UploadNotification::autoUploadStarted}) {
        NotificationCenter::defaultCenter().post(name, nullptr, UserInfo{{UploadNotificationKey::asset, b}});
    }
    NotificationCenter::defaultCenter().post(FolderManagerNotification::folderChanged, nullptr,
                                             UserInfo{{FolderManagerNotification::folderKey, folder}});
    EXPECT_EQ(pane->calls(), calls);
}

}  // namespace
}  // namespace tolvane::test
