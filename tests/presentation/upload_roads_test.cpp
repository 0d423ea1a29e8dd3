// Where manual uploads and watched folders start: the chooser, drops, the
// account's limits asked for once and never by the main thread, the
// deleted-gallery alert, refusals of the folder manager and the resume
// prompt; against the real store and upload manager (service: the stand-in).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "presentation/source_actions/upload_roads.h"
#include "presentation/source_actions_test_support.h"
#include "autoupload/autoupload_test_support.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"
#include "store/account/authenticated_user_manager.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Event = RatingsPromptCalculator::EngagementEvent;

class UploadRoadsTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        makeManager(false);  // paused: queued rows stay queued
        defaults = process.defaults();
        folders = std::make_shared<FolderManager>(defaults);
        limitsProvider = std::make_shared<test::AccountLimitsProvider>();
        limitsManager = std::make_shared<UploadLimitsManager>(limitsProvider);
        account = SignedInUploadAccount::create(store, limitsManager, NotificationCenter::defaultCenter(),
                                                [this] { return username; });
        ASSERT_TRUE(mainQueue().runUntil([&] { return !account->isLoading(); }));
        limitsProvider->blockingCalls = 0;
        limitsProvider->answerLaterCalls = 0;
        ratings = std::make_shared<RatingsPromptCalculator>(defaults);
        scheduler = std::make_shared<UploadScheduler>(
            defaults, PauseControl{[this] { return manualPause; }, [this](auto pause) { manualPause = pause; }},
            PauseControl{[this] { return autoPause; }, [this](auto pause) { autoPause = pause; }});
        scheduler->setUserPaused(false);

        UploadRoads::Services services;
        services.uploadManager = manager;
        services.folderManager = folders;
        services.uploadLimitsManager = limitsManager;
        services.ratings = ratings;
        services.dataManager = store;
        services.account = account;
        services.analytics = analytics;
        services.uploadingPaused = [this] { return manualPause.has_value() && autoPause.has_value(); };
        services.uploadScheduler = scheduler;
        roads = UploadRoads::create(services, host);
    }
    void TearDown() override {
        roads.reset();
        scheduler.reset();
        folders.reset();
        UploadManagerTest::TearDown();
    }
    std::int64_t counter(Event event) { return defaults->integer(RatingsPromptCalculator::counterKey(event)); }
    std::size_t rowsInGallery() {
        mainQueue().runPending();
        return gallery->uploads().size();
    }

    test::AutoUploadProcess process;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FolderManager> folders;
    std::shared_ptr<test::AccountLimitsProvider> limitsProvider;
    std::shared_ptr<UploadLimitsManager> limitsManager;
    std::optional<std::string> username = std::string(kUser);
    std::shared_ptr<SignedInUploadAccount> account;
    std::shared_ptr<RatingsPromptCalculator> ratings;
    std::optional<UploadPause> manualPause, autoPause;
    std::shared_ptr<UploadScheduler> scheduler;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<UploadRoads> roads;
};

TEST_F(UploadRoadsTest, ChosenFilesAreClassifiedAfterOneLookUpThatTheMainThreadNeverWaitsFor) {
    const auto a = writeFile("a.jpg", "a");
    const auto raw = writeFile("B.CR2", "b");
    const auto text = writeFile("notes.txt", "c");
    host->chooseFiles = std::vector<fs::path>{a, raw, text, a};
    limitsProvider->held = true;

    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::mainMenu);
    mainQueue().runPending();
    EXPECT_TRUE(host->chooserExtensions.empty()) << "the chooser waits for the limits, the window does not";
    limitsProvider->release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return !host->chooserExtensions.empty(); }));
    EXPECT_EQ(host->chooserExtensions[0], (std::vector<std::string>{"cr2", "jpg", "mov", "png", "xmp"}));

    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 2; }));
    EXPECT_EQ(statusOf(a), UploadCode::queued);
    EXPECT_EQ(statusOf(raw), UploadCode::queued);
    EXPECT_EQ(statusOf(text), -100);
    EXPECT_EQ(limitsProvider->answerLaterCalls.load(), 1);
    EXPECT_EQ(limitsProvider->blockingCalls.load(), 0);
    ASSERT_FALSE(analytics->events.empty());
    EXPECT_EQ(analytics->events.back(), (AppEvent{"Upload", "Added to Queue", std::nullopt, 2, "Main Menu"}));
    EXPECT_EQ(counter(Event::queueUploads), 1);
    EXPECT_EQ(roads->uploadWorkflow(), nullptr) << "cleared once its files are queued";
}

TEST_F(UploadRoadsTest, AChosenFileWhoseNameCannotBeSentIsNamedAndTheRestQueued) {
    const auto good = writeFile("good.jpg", "a");
    const auto notUtf8 = writeFile("caf\xE9.jpg", "b");  // Latin-1 bytes
    host->chooseFiles = std::vector<fs::path>{good, notUtf8};
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::sourceList);
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));
    EXPECT_EQ(statusOf(good), UploadCode::queued);
    EXPECT_EQ(host->alerts, (std::vector<std::string>{
                                "drop_items_skipped_title / One name is not valid UTF-8 and cannot be uploaded."}));

    // Only such names: the user is told, and nothing is queued.
    host->alerts.clear();
    host->chooseFiles = std::vector<fs::path>{notUtf8};
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::sourceList);
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->alerts.size() == 1; }));
    EXPECT_EQ(rowsInGallery(), 1u);
}

TEST_F(UploadRoadsTest, AChosenItemThatIsNoRegularFileIsNamedAndNeverQueued) {
    const auto good = writeFile("good.jpg", "a");
    const auto pipe = good.parent_path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    host->chooseFiles = std::vector<fs::path>{pipe, good};
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::sourceList);
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));
    EXPECT_EQ(statusOf(good), UploadCode::queued);
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->alerts.size() == 1; }));
    EXPECT_EQ(host->alerts,
              (std::vector<std::string>{"drop_items_skipped_title / One item is neither a file nor a folder."}));
    EXPECT_EQ(rowsInGallery(), 1u);
}

TEST_F(UploadRoadsTest, DroppedFilesSkipTheChooserAndACancelledChooserQueuesNothing) {
    const auto a = writeFile("a.png", "a");
    const auto text = writeFile("notes.txt", "c");
    DropAction drop{DropAction::Kind::uploadToGallery, {a, text}, gallery->objectID()};
    roads->performDrop(drop);
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));
    EXPECT_TRUE(host->chooserExtensions.empty());
    EXPECT_EQ(analytics->events.back().screenName, "Drag and Drop");

    host->chooseFiles.reset();  // cancelled
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::sourceList);
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->chooserExtensions.size() == 1; }));
    EXPECT_EQ(rowsInGallery(), 1u);
    EXPECT_EQ(counter(Event::queueUploads), 1);
}

TEST_F(UploadRoadsTest, RefusalsComeWithTheirReason) {
    const auto a = writeFile("a.jpg", "a");
    // No gallery named and none selected: nothing.
    roads->setSelectionReader([] { return std::optional<SourceItem>(SourceItem{TopLevelItem::autoUpload}); });
    roads->uploadMedia(std::nullopt, std::vector<fs::path>{a}, ScreenName::mainMenu);
    EXPECT_EQ(roads->uploadWorkflow(), nullptr);

    gallery->setDeletedExternally(true);
    store->mainContext()->save();
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::vector<fs::path>{a}, ScreenName::dragAndDrop);
    EXPECT_EQ(host->alerts, (std::vector<std::string>{"gallery_deleted_title / gallery_deleted_detail"}));
    EXPECT_EQ(roads->uploadWorkflow(), nullptr);
    EXPECT_EQ(rowsInGallery(), 0u);

    // Nobody signed in as far as the window knows: nothing is queued.
    gallery->setDeletedExternally(false);
    host->window = false;
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::vector<fs::path>{a}, ScreenName::dragAndDrop);
    EXPECT_EQ(roads->uploadWorkflow(), nullptr) << "no window, no upload";
}

TEST_F(UploadRoadsTest, WatchedFoldersAreAddedOrRefusedWithTheReason) {
    fs::create_directories(dir / "Pics/Inner");
    EXPECT_TRUE(roads->addWatchedFolder(AutoUploadFolder::make(dir / "Pics")));
    EXPECT_FALSE(roads->addWatchedFolder(folders->folders().at(0)));
    EXPECT_FALSE(roads->addWatchedFolder(AutoUploadFolder::make(dir / "Pics/Inner")));
    EXPECT_EQ(host->alerts, (std::vector<std::string>{"folder_error_already_exists / folder_choose_another",
                                                      "folder_error_child_of_parent / folder_choose_another"}));
    EXPECT_EQ(folders->folders().size(), 1u);
    EXPECT_EQ(counter(Event::addAutoUploadFolder), 1);

    host->chooseFolder = dir / "Other";
    fs::create_directories(dir / "Other");
    roads->chooseWatchedFolder();
    ASSERT_EQ(folders->folders().size(), 2u);
    EXPECT_EQ(folders->folders()[1]->url(), dir / "Other");
}

TEST_F(UploadRoadsTest, WhilePausedTheResumePromptOffersToResume) {
    const auto a = writeFile("a.jpg", "a");
    scheduler->setUserPaused(true);
    ASSERT_TRUE(manualPause && autoPause);

    host->resumeAnswer = false;
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::vector<fs::path>{a}, ScreenName::dragAndDrop);
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->resumePrompts == 1; }));
    EXPECT_TRUE(manualPause && autoPause) << "the second button changes nothing";
    EXPECT_EQ(counter(Event::queueUploads), 0) << "queueing while paused is not counted";

    host->resumeAnswer = true;
    fs::create_directories(dir / "Trip");
    EXPECT_TRUE(roads->addWatchedFolder(AutoUploadFolder::make(dir / "Trip")));
    EXPECT_EQ(host->resumePrompts, 2);
    EXPECT_FALSE(manualPause.has_value());
    EXPECT_FALSE(autoPause.has_value());
    EXPECT_EQ(counter(Event::addAutoUploadFolder), 1) << "a folder counts while paused too";
}

// Files that are all refused queue nothing: no event, no engagement count,
// no offer to resume a paused queue, whichever road brought them.
TEST_F(UploadRoadsTest, OnlyRefusedFilesAreNeitherCountedNorOfferedToResume) {
    const auto text = writeFile("notes.txt", "c");
    const auto other = writeFile("readme.md", "d");
    struct Case {
        const char* road;
        bool paused;
    };
    for (const Case& c : {Case{"drop", false}, Case{"drop", true}, Case{"chooser", false}, Case{"chooser", true}}) {
        SCOPED_TRACE(std::string(c.road) + (c.paused ? ", paused" : ""));
        scheduler->setUserPaused(c.paused);
        const auto eventsBefore = analytics->events.size();
        if (std::string(c.road) == "drop") {
            roads->performDrop(DropAction{DropAction::Kind::uploadToGallery, {text, other}, gallery->objectID()});
        } else {
            host->chooseFiles = std::vector<fs::path>{text, other};
            roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::mainMenu);
        }
        ASSERT_TRUE(mainQueue().runUntil([&] { return roads->uploadWorkflow() == nullptr; }));
        mainQueue().runPending();
        EXPECT_EQ(rowsInGallery(), 0u);
        EXPECT_EQ(analytics->events.size(), eventsBefore);
        EXPECT_EQ(counter(Event::queueUploads), 0);
        EXPECT_EQ(host->resumePrompts, 0);
    }
    // One accepted file among them is queued, counted and offered as before.
    const auto photo = writeFile("a.jpg", "a");
    roads->performDrop(DropAction{DropAction::Kind::uploadToGallery, {text, photo}, gallery->objectID()});
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));
    EXPECT_EQ(host->resumePrompts, 1);
    EXPECT_EQ(analytics->events.back(), (AppEvent{"Upload", "Added to Queue", std::nullopt, 1, "Drag and Drop"}));
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(UploadRoadsTest, ARequestWaitsForTheNameBeingReadAndNoNameSignsOut) {
    const auto a = writeFile("a.jpg", "a");
    std::mutex gate;
    std::unique_lock hold(gate);
    std::optional<std::string> name = std::string(kUser);
    auto loading = SignedInUploadAccount::create(store, limitsManager, NotificationCenter::defaultCenter(),
                                                 [&]() -> std::optional<std::string> {
                                                     std::lock_guard wait(gate);
                                                     return name;
                                                 });
    int signOuts = 0;
    ScopedObserver loggedOut(NotificationCenter::defaultCenter(),
                             NotificationCenter::defaultCenter().addObserver(
                                 kUserLoggedOutNotification, [&](const Notification&) { ++signOuts; }));
    AuthenticatedUserManager::Services userServices;
    userServices.dataManager = store;
    userServices.hasToken = [] { return true; };
    userServices.clearToken = [] {};
    auto users = std::make_shared<AuthenticatedUserManager>(userServices);

    UploadRoads::Services services;
    services.uploadManager = manager;
    services.uploadLimitsManager = limitsManager;
    services.dataManager = store;
    services.account = loading;
    services.userManager = users;
    services.uploadingPaused = [] { return false; };
    auto early = UploadRoads::create(services, host);
    early->uploadMedia(GalleryItem{gallery->objectID()}, std::vector<fs::path>{a}, ScreenName::dragAndDrop);
    mainQueue().runPending();
    EXPECT_EQ(signOuts, 0) << "a name still being read is not nobody";
    hold.unlock();
    ASSERT_TRUE(mainQueue().runUntil([&] { return gallery->uploads().size() == 1; }));

    // Read and found none: signed out instead of uploading.
    name.reset();
    loading->reload();
    ASSERT_TRUE(mainQueue().runUntil([&] { return !loading->isLoading(); }));
    early->uploadMedia(GalleryItem{gallery->objectID()}, std::vector<fs::path>{a}, ScreenName::dragAndDrop);
    EXPECT_EQ(signOuts, 1);
}

}  // namespace
}  // namespace tolvane
