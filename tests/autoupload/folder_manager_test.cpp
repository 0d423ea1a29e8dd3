/*
 * Tests the list of watched folders kept by FolderManager in a private defaults file. The list is
 * stored as a JSON array under storageKey, each element holding a file URL and an uploadRaw flag.
 * makeManager builds a manager on the fixture's defaults, with a callback that records each alert
 * as "new > watched". store() writes raw JSON for a manager to load, and stored() reads back what
 * was saved. A recorder collects folder added, removed and changed notices. Tests clear it after
 * setup so they count only the notices they cause.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "autoupload/autoupload_test_support.h"
#include "autoupload/folder_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::touchFile;

class FolderManagerTest : public ::testing::Test {
protected:
    // The defaults file lies in the process's private home, so no test sees another's list.
    FolderManagerTest() : defaults(process.defaults()) {}

    std::unique_ptr<FolderManager> makeManager() {
        // The callback gets the added folder's name and the name of a watched folder it replaces.
        // Adding a over a/b gives "a > b".
        return std::make_unique<FolderManager>(defaults, [this](const std::string& newName, const std::string& watched) {
            alerts.push_back(newName + " > " + watched);
        });
    }
    // Writes the dumped text as bytes under the storage key, as the manager would find it on
    // loading.
    void store(const nlohmann::json& list) {
        const std::string text = list.dump();
        defaults->setData(FolderManager::storageKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Returns JSON null when nothing is stored under the key; otherwise the bytes are parsed,
    // which throws on text that is not JSON.
    nlohmann::json stored() const {
        const auto bytes = defaults->data(FolderManager::storageKey);
        if (!bytes) return nullptr;
        return nlohmann::json::parse(bytes->begin(), bytes->end());
    }
    std::vector<std::string> paths(const FolderManager& manager) const {
        std::vector<std::string> result;
        for (const auto& folder : manager.folders()) result.push_back(folder->url().string());
        return result;
    }
    // Creates the directory before making the folder, so each folder names a path that exists.
    AutoUploadFolderRef folderAt(const std::string& relative) {
        fs::create_directories(dir / relative);
        return AutoUploadFolder::make(dir / relative);
    }

    test::AutoUploadProcess process;
    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::vector<std::string> alerts;
    test::NotificationRecorder notices{{FolderManagerNotification::folderAdded, FolderManagerNotification::folderRemoved,
                                        FolderManagerNotification::folderChanged}};
};

// The saved element keeps the trailing slash and writes the space as %20. Reloading gives the same
// order, each uploadRaw as set, and folders being watched.
TEST_F(FolderManagerTest, TheStoredListRoundTripsInOrder) {
    {
        auto manager = makeManager();
        manager->add(folderAt("b"));
        auto second = folderAt("a b");
        second->setUploadRaw(false);
        manager->add(second);
    }
    const auto list = stored();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], (nlohmann::json{{"url", "file://" + (dir / "a%20b/").string()}, {"uploadRaw", false}}));

    auto reloaded = makeManager();
    ASSERT_EQ(paths(*reloaded), (std::vector<std::string>{(dir / "b").string(), (dir / "a b").string()}));
    EXPECT_TRUE(reloaded->folders()[0]->uploadRaw());
    EXPECT_FALSE(reloaded->folders()[1]->uploadRaw());
    EXPECT_TRUE(reloaded->folders()[0]->isWatching()) << "loaded folders are watched";
}

// An element with no url is skipped with an error logged, and a missing uploadRaw reads as true.
// The skipped element is not dropped: the next save writes it back in its place.
TEST_F(FolderManagerTest, ABadStoredElementIsSkippedAndKeptTheOthersLoad) {
    test::CapturedLog log;
    store(nlohmann::json::array({{{"url", "file://" + (dir / "one/").string()}},
                                 {{"path", "/lost"}},
                                 {{"url", "file://" + (dir / "two/").string()}, {"uploadRaw", false}}}));
    auto manager = makeManager();
    ASSERT_EQ(paths(*manager), (std::vector<std::string>{(dir / "one").string(), (dir / "two").string()}));
    EXPECT_TRUE(manager->folders()[0]->uploadRaw()) << "a missing uploadRaw reads true";
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const SystemLogFileEntry& e) { return e.level == LogLevel::error; }));

    manager->save();
    const auto list = stored();
    ASSERT_EQ(list.size(), 3u) << "the unreadable element is written back, not lost";
    EXPECT_EQ(list[2], (nlohmann::json{{"path", "/lost"}}));
}

// Text that does not parse loads as an empty list. It is copied under unreadableStorageKey once
// the add that follows saves, so the save does not lose it.
TEST_F(FolderManagerTest, AStoredValueThatIsNoListIsKeptAsideBeforeAnySave) {
    const std::string junk = "{not json";
    defaults->setData(FolderManager::storageKey, std::vector<std::uint8_t>(junk.begin(), junk.end()));
    auto manager = makeManager();
    EXPECT_TRUE(manager->folders().empty());
    manager->add(folderAt("x"));
    const auto kept = defaults->data(FolderManager::unreadableStorageKey);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), junk);
}

// A hundred thousand nested arrays must load as an empty list.
TEST_F(FolderManagerTest, DeeplyNestedStoredValuesAreNotBuilt) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    defaults->setData(FolderManager::storageKey, std::vector<std::uint8_t>(deep.begin(), deep.end()));
    auto manager = makeManager();
    EXPECT_TRUE(manager->folders().empty());
}

// The same folder object is refused as already present. A new object at the same path, and one
// inside, are both refused as children. A refusal posts no notice.
TEST_F(FolderManagerTest, AddingRefusesTheSameFolderAndFoldersInsideWatchedOnes) {
    auto manager = makeManager();
    auto photos = folderAt("Photos");
    manager->add(photos);
    notices.clear();
    auto expectRefusal = [&](const AutoUploadFolderRef& folder, FolderError::Kind kind) {
        try {
            manager->add(folder);
            ADD_FAILURE() << folder->url() << " was added";
        } catch (const FolderError& error) {
            EXPECT_EQ(error.kind(), kind) << folder->url();
        }
    };
    expectRefusal(photos, FolderError::Kind::alreadyExists);
    expectRefusal(folderAt("Photos"), FolderError::Kind::childOfExistingParent);
    expectRefusal(folderAt("Photos/2024"), FolderError::Kind::childOfExistingParent);
    EXPECT_EQ(manager->folders().size(), 1u);
    EXPECT_TRUE(notices.seen().empty());
}

// "Photos" and "Photos Old" share a name prefix, but neither is taken as inside the other: both
// are kept and no alert is raised.
TEST_F(FolderManagerTest, AFolderWhoseNameMerelyStartsTheSameIsNeitherInsideNorOutside) {
    auto manager = makeManager();
    manager->add(folderAt("x/Photos Old"));
    manager->add(folderAt("x/Photos"));
    EXPECT_EQ(paths(*manager), (std::vector<std::string>{(dir / "x/Photos Old").string(), (dir / "x/Photos").string()}));
    EXPECT_TRUE(alerts.empty());
}

// Adding a removes a/b and a/c, with an alert for each in list order. It posts two removal notices
// and one addition, and stores one element.
TEST_F(FolderManagerTest, AddingAParentGivesUpTheWatchedFoldersInsideItAfterTellingTheUser) {
    auto manager = makeManager();
    manager->add(folderAt("a/b"));
    manager->add(folderAt("a/c"));
    notices.clear();
    manager->add(folderAt("a"));
    EXPECT_EQ(paths(*manager), std::vector<std::string>{(dir / "a").string()});
    EXPECT_EQ(alerts, (std::vector<std::string>{"a > b", "a > c"}));
    EXPECT_EQ(notices.count(FolderManagerNotification::folderRemoved), 2u);
    EXPECT_EQ(notices.count(FolderManagerNotification::folderAdded), 1u);
    EXPECT_EQ(stored().size(), 1u);
}

// The stored list holds a/b/c and a, one inside the other, and both load. Adding a/b is refused
// because it lies inside a. a/b/c, which it would have replaced, stays, and no alert is given.
TEST_F(FolderManagerTest, ARefusalChangesNothingEvenAfterFoldersThatWouldHaveGone) {
    store(nlohmann::json::array({{{"url", "file://" + (dir / "a/b/c/").string()}},
                                 {{"url", "file://" + (dir / "a/").string()}}}));
    auto manager = makeManager();
    ASSERT_EQ(manager->folders().size(), 2u);
    EXPECT_THROW(manager->add(folderAt("a/b")), FolderError);
    EXPECT_EQ(paths(*manager), (std::vector<std::string>{(dir / "a/b/c").string(), (dir / "a").string()}));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(stored().size(), 2u);
}

// Removing a folder that is not listed stops its watching but leaves the list, the stored value
// and the notices untouched.
TEST_F(FolderManagerTest, RemovingAFolderThatIsNotListedOnlyStopsItsWatching) {
    auto manager = makeManager();
    manager->add(folderAt("kept"));
    const auto before = stored();
    auto stray = folderAt("stray");
    ASSERT_TRUE(stray->beginWatching([](const AutoUploadFolderRef&) {}));
    notices.clear();
    manager->remove(stray);
    EXPECT_FALSE(stray->isWatching());
    EXPECT_EQ(manager->folders().size(), 1u);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(notices.seen().empty());
}

// The sign-out notice empties the list, removes the stored key and posts one removal notice. A
// save after that writes an empty array rather than nothing.
TEST_F(FolderManagerTest, SignOutForgetsTheListAndALaterSaveWritesAnEmptyOne) {
    auto manager = makeManager();
    manager->add(folderAt("a"));
    notices.clear();
    NotificationCenter::defaultCenter().post(UploadNotification::userLoggedOut);
    EXPECT_TRUE(manager->folders().empty());
    EXPECT_FALSE(defaults->contains(FolderManager::storageKey));
    EXPECT_EQ(notices.count(FolderManagerNotification::folderRemoved), 1u);
    manager->save();
    EXPECT_EQ(stored(), nlohmann::json::array());
}

// A folder on an unmounted volume loads but is not watched. Mounting posts a change and retries
// watching, which fails with a read error because the directory is missing. Unmounting turns the
// error into notAttached, posts another change and keeps the folder listed.
TEST_F(FolderManagerTest, AFolderOnAnUnmountedVolumeStaysListedAndIsWatchedOnceMounted) {
    const std::string volume = "/media/" + removableMediaUser() + "/Card";
    store(nlohmann::json::array({{{"url", "file://" + volume + "/DCIM/"}}}));
    auto manager = makeManager();
    ASSERT_EQ(manager->folders().size(), 1u);
    auto folder = manager->folders()[0];
    EXPECT_FALSE(folder->isWatching());

    process.mounts.addMount(volume);
    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
    EXPECT_EQ(notices.count(FolderManagerNotification::folderChanged), 1u);
    // The volume directory does not exist on this machine, so watching
    // fails with a read error: the folder was asked to watch again.
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::readError);

    process.mounts.removeMount(volume);
    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::notAttached) << "the read error gives way";
    EXPECT_EQ(notices.count(FolderManagerNotification::folderChanged), 2u);
    EXPECT_EQ(manager->folders().size(), 1u);
}

// The test waits until the change has set an alarm, then moves the clock 5 s. One change notice
// follows, with the manager as object and the folder under "folder".
TEST_F(FolderManagerTest, ChangesInsideAWatchedFolderAreAnnouncedAfterTheQuietPeriod) {
    auto manager = makeManager();
    auto folder = folderAt("w");
    manager->add(folder);
    notices.clear();
    // Written outside the watched tree and moved in, so the change arrives
    // as one event: a write in place gives several, and one arriving after
    // the clock moved on would start the quiet period again.
    touchFile(dir / "staging/new.jpg");
    fs::rename(dir / "staging/new.jpg", dir / "w/new.jpg");
    ASSERT_TRUE(mainQueue().runUntil([&] { return process.clock.pendingAlarms() > 0; }, 5s));
    process.clock.advanceSeconds(5);
    mainQueue().runPending();
    const auto seen = notices.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, FolderManagerNotification::folderChanged);
    EXPECT_EQ(seen[0].object, manager.get());
    EXPECT_EQ(std::any_cast<AutoUploadFolderRef>(seen[0].userInfo.at("folder")), folder);
}

}  // namespace
}  // namespace tolvane
