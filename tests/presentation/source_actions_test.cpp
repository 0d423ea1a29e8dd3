// The source list's row commands against the real store, upload manager
// and watched-folder manager (the manager's service is the stand-in).

#include <gtest/gtest.h>

#include "presentation/source_actions/source_actions.h"
#include "presentation/source_actions_test_support.h"
#include "autoupload/autoupload_test_support.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Records the delegate calls SourceActions makes, so tests can check which item was cleared from
// which section and which node type was requested under which folder.
class RecordingDelegate final : public SourceActionsDelegate {
public:
    void sourceListDidClear(const SourceItem& item, TopLevelItem section) override {
        cleared.emplace_back(item, section);
    }
    void sourceListCreateNode(NodeType type, const FolderItem& parent) override { created.emplace_back(type, parent); }
    std::vector<std::pair<SourceItem, TopLevelItem>> cleared;
    std::vector<std::pair<NodeType, FolderItem>> created;
};

// Builds SourceActions over the upload fixture's store and a paused manager, a FolderManager on
// the process defaults, and a signed-in account whose limits come from a test provider.
class SourceActionsTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);  // paused: rows stay where the test puts them
        folders = std::make_shared<FolderManager>(process.defaults());
        limitsProvider = std::make_shared<test::AccountLimitsProvider>();
        account = SignedInUploadAccount::create(store, std::make_shared<UploadLimitsManager>(limitsProvider),
                                                NotificationCenter::defaultCenter(),
                                                [] { return std::optional<std::string>(kUser); });
        // Menu states depend on the account, such as whether it takes RAW files, so the actions
        // are built only after it finishes loading.
        ASSERT_TRUE(mainQueue().runUntil([&] { return !account->isLoading(); }));
        SourceActions::Services services;
        services.folderManager = folders;
        services.uploadManager = manager;
        services.dataManager = store;
        services.account = account;
        // Opening and revealing are recorded rather than carried out, so tests compare what would
        // have been opened.
        services.openURL = [this](const std::string& address) { opened.push_back(address); };
        services.reveal = [this](const fs::path& path) { revealed.push_back(path); };
        actions = std::make_unique<SourceActions>(services, delegate);
    }
    // The actions go first, then the folder manager, both before the base fixture's own teardown.
    void TearDown() override {
        actions.reset();
        folders.reset();
        UploadManagerTest::TearDown();
    }

    // Creates the directory and registers it as a watched folder, returning the reference the
    // tests compare against.
    AutoUploadFolderRef watch(const std::string& name) {
        fs::create_directories(dir / name);
        auto folder = AutoUploadFolder::make(dir / name);
        folders->add(folder);
        return folder;
    }
    // Counts AutoUploadMediaEntity rows whose localIdentifier is the file's path, read through a
    // new private context.
    std::size_t recordCount(const fs::path& file) {
        auto reader = store->newPrivateContext();
        return reader->performAndWait([&] {
            FetchRequest request(AutoUploadMediaEntity::entityDescription());
            request.whereText(AutoUploadMediaEntity::Attribute::localIdentifier, file.string());
            return reader->count(request);
        });
    }
    // Saves after setting the status so that contexts other than the main one see it.
    void setStatus(const fs::path& file, std::int16_t code) {
        row(file)->setRawStatus(code);
        store->mainContext()->save();
    }
    // Maps each non-separator entry's action to its enabled flag. Actions not in the menu are
    // absent from the map, so comparing whole maps also checks which actions appear.
    std::map<SourceMenuAction, bool> enabled(const SourceItem& item) {
        std::map<SourceMenuAction, bool> states;
        for (const auto& entry : actions->menuFor(item)) {
            if (!entry.separator) states[entry.action] = entry.enabled;
        }
        return states;
    }

    test::AutoUploadProcess process;
    std::shared_ptr<FolderManager> folders;
    std::shared_ptr<test::AccountLimitsProvider> limitsProvider;
    std::shared_ptr<SignedInUploadAccount> account;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<SourceActions> actions;
    std::vector<std::string> opened;
    std::vector<fs::path> revealed;
};

TEST_F(SourceActionsTest, RemovingPicsKeepsTheRecordsOfPics2) {
    auto pics = watch("Pics");
    auto pics2 = watch("Pics2");
    // Pics2 and Pics.jpg start with the same letters as Pics; keeping their records shows that
    // removal matches the folder as a path, not as a string prefix.
    const std::vector<std::pair<fs::path, bool>> files{
        {dir / "Pics/a.jpg", false},      {dir / "Pics/sub/b.jpg", false}, {dir / "Pics2/c.jpg", true},
        {dir / "Pics2/sub/d.jpg", true}, {dir / "Pics.jpg", true},
    };
    for (const auto& [file, kept] : files) {
        ASSERT_TRUE(AutoUploadMediaEntity::fetchOrCreate(file, FileType::image, *store->mainContext()));
    }
    bool done = false;
    // Removal finishes asynchronously and signals through the callback, so the main queue is
    // pumped until it runs.
    actions->removeWatchedFolder(pics, [&] { done = true; });
    ASSERT_TRUE(mainQueue().runUntil([&] { return done; }));

    ASSERT_EQ(folders->folders().size(), 1u);
    EXPECT_EQ(folders->folders()[0], pics2);
    for (const auto& [file, kept] : files) EXPECT_EQ(recordCount(file), kept ? 1u : 0u) << file;
    ASSERT_EQ(delegate->cleared.size(), 1u);
    EXPECT_EQ(delegate->cleared[0].first, SourceItem{WatchedFolderItem{pics}});
    EXPECT_EQ(delegate->cleared[0].second, TopLevelItem::autoUpload);
}

TEST_F(SourceActionsTest, RetryIsOfferedForFailedAndCancelledRowsAndQueuesThem) {
    const auto failed = writeFile("failed.jpg", "a");
    const auto cancelled = writeFile("cancelled.jpg", "b");
    const auto done = writeFile("done.jpg", "c");
    queue({asset(failed), asset(cancelled), asset(done)});
    setStatus(failed, UploadCode::error);
    setStatus(cancelled, UploadCode::canceled);
    setStatus(done, UploadCode::success);
    const SourceItem item{GalleryItem{gallery->objectID()}};

    using A = SourceMenuAction;
    // A gallery menu has exactly these five actions. Retry is on because of the failed and
    // cancelled rows, and cancel is off because no row is queued.
    EXPECT_EQ(enabled(item), (std::map<A, bool>{{A::queueUploads, true},
                                                {A::openInBrowser, true},
                                                {A::clearUploads, true},
                                                {A::retryAll, true},
                                                {A::cancelUploads, false}}));
    actions->perform(A::retryAll, item);
    // perform schedules its store work on the main queue, so the statuses change only after
    // runPending.
    mainQueue().runPending();
    EXPECT_EQ(statusOf(failed), UploadCode::queued);
    EXPECT_EQ(statusOf(cancelled), UploadCode::queued);
    EXPECT_EQ(statusOf(done), UploadCode::success);
    auto states = enabled(item);
    EXPECT_FALSE(states[A::retryAll]) << "nothing is left to retry";
    EXPECT_TRUE(states[A::cancelUploads]);

    // Clear takes the finished row only; the gallery still has rows.
    actions->perform(A::clearUploads, item);
    mainQueue().runPending();
    EXPECT_EQ(statusOf(done), -100);
    EXPECT_EQ(statusOf(failed), UploadCode::queued);
    EXPECT_TRUE(delegate->cleared.empty());

    // Cancel, then clear: the gallery is empty and its pane is told.
    actions->perform(A::cancelUploads, item);
    mainQueue().runPending();
    EXPECT_EQ(statusOf(failed), UploadCode::canceled);
    EXPECT_FALSE(enabled(item)[A::cancelUploads]);
    actions->perform(A::clearUploads, item);
    mainQueue().runPending();
    EXPECT_EQ(statusOf(failed), -100);
    // The clear notice comes only once the gallery has no rows left, and it names the
    // manual-upload section.
    ASSERT_EQ(delegate->cleared.size(), 1u);
    EXPECT_EQ(delegate->cleared[0].second, TopLevelItem::manualUpload);
}

TEST_F(SourceActionsTest, TheRawSwitchTheFileManagerAndTheBrowser) {
    auto trip = watch("Trip");
    const SourceItem item{WatchedFolderItem{trip}};
    test::NotificationRecorder notes{{FolderManagerNotification::includeRawChanged}};
    // A watched folder's menu has four entries: the first shows the folder in the file manager and
    // the fourth is the RAW switch.
    auto menu = actions->menuFor(item);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_TRUE(menu[3].enabled) << "the account takes RAW files";
    EXPECT_TRUE(menu[3].checked);

    // The current checked state is passed in, and the action stores the opposite.
    actions->perform(SourceMenuAction::toggleUploadRaw, item, menu[3].checked);
    EXPECT_FALSE(trip->uploadRaw());
    // A new FolderManager on the same defaults reads the switch back, proving that it was saved.
    EXPECT_EQ(FolderManager(process.defaults()).folders().at(0)->uploadRaw(), false) << "saved";
    ASSERT_EQ(notes.count(FolderManagerNotification::includeRawChanged), 1u);
    const auto seen = notes.seen();
    // The notification names the folder under folderKey as an AutoUploadFolderRef.
    const auto* named = std::any_cast<AutoUploadFolderRef>(&seen.at(0).userInfo.at(FolderManagerNotification::folderKey));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(*named, trip);

    actions->perform(SourceMenuAction::showInFileManager, item);
    EXPECT_EQ(revealed, (std::vector<fs::path>{dir / "Trip"}));
    trip->setError(FolderError::notAttached());
    EXPECT_FALSE(actions->menuFor(item)[0].enabled) << "an unmounted folder cannot be shown";

    const SourceItem galleryItem{GalleryItem{gallery->objectID()}};
    // Of these web addresses only the first opens; a script scheme, a space, an empty host and an
    // empty string open nothing.
    for (const auto& [address, opens] : std::vector<std::pair<std::string, bool>>{
             {"https://ana.example.com/Trip", true},
             {"javascript:alert(1)", false},
             {"https://ana.example.com/a b", false},
             {"https:///nohost", false},
             {"", false}}) {
        opened.clear();
        gallery->setWebUri(address);
        actions->perform(SourceMenuAction::openInBrowser, galleryItem);
        EXPECT_EQ(opened.size(), opens ? 1u : 0u) << address;
    }
}

TEST_F(SourceActionsTest, TheUploadCommandAsksTheWindowForItsChooser) {
    std::vector<std::shared_ptr<UploadAlbumEntity>> destinations;
    // Collects the destination album from each chooser notification; a note without one adds
    // nothing.
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                kShowUploadMediaChooserNotification, [&](const Notification& note) {
                                    if (auto album = note.value<std::shared_ptr<UploadAlbumEntity>>("destination")) {
                                        destinations.push_back(*album);
                                    }
                                }));
    // queueUploads shows no chooser itself; it posts a notification carrying the gallery as its
    // destination.
    actions->perform(SourceMenuAction::queueUploads, SourceItem{GalleryItem{gallery->objectID()}});
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0]->objectID(), gallery->objectID());

    // On a folder item, createGallery asks the delegate for an album node under that folder.
    actions->perform(SourceMenuAction::createGallery, SourceItem{FolderItem{ObjectID{&Folder::entityDescription(), 5}}});
    ASSERT_EQ(delegate->created.size(), 1u);
    EXPECT_EQ(delegate->created[0].first, NodeType::album);
}

}  // namespace
}  // namespace tolvane
