#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/autoupload_test_support.h"
#include "core/logging/log_system.h"
#include "platform/directory_tree_watcher.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::touchFile;

class AutoUploadFolderTest : public ::testing::Test {
protected:
    std::vector<std::string> names(const std::vector<FileMediaAssetRef>& assets, const fs::path& root) {
        std::vector<std::string> result;
        for (const auto& asset : assets) result.push_back(asset->url().lexically_relative(root).string());
        return result;
    }
    std::string removableFolder(const std::string& volume) {
        return "/media/" + removableMediaUser() + "/" + volume + "/DCIM";
    }

    test::AutoUploadProcess process;
    test::TempDir dir;
};

TEST_F(AutoUploadFolderTest, StoredFormRoundTripsAndAMissingOrOddUploadRawReadsTrue) {
    auto folder = AutoUploadFolder::make(dir / "My Photos");
    folder->setUploadRaw(false);
    const auto stored = folder->encode();
    EXPECT_EQ(stored["url"], "file://" + (dir / "My%20Photos/").string());
    EXPECT_EQ(stored["uploadRaw"], false);
    auto back = AutoUploadFolder::decode(stored);
    EXPECT_EQ(back->url(), dir / "My Photos");
    EXPECT_FALSE(back->uploadRaw());
    EXPECT_FALSE(back->error());
    EXPECT_NE(back, folder) << "a decoded folder is a new object";

    EXPECT_TRUE(AutoUploadFolder::decode({{"url", "file:///home/x/"}})->uploadRaw());
    EXPECT_TRUE(AutoUploadFolder::decode({{"url", "file:///home/x/"}, {"uploadRaw", "no"}})->uploadRaw());
}

TEST_F(AutoUploadFolderTest, AStoredFolderWithoutAUsableUrlIsNotMade) {
    const nlohmann::json bad[] = {
        {{"uploadRaw", true}},
        {{"url", 42}},
        {{"url", "/plain/path"}},
        {{"url", "https://example.com/x/"}},
        {{"url", "file://relative"}},
        {{"url", "file:///bad%zzescape/"}},
        {{"url", "file:///nul%00byte/"}},
        {{"url", std::string("file:///home/ann\0/etc/", 22)}},  // a raw NUL would cut the path at "/home/ann"
        nlohmann::json::array(),
    };
    for (const auto& stored : bad) {
        EXPECT_THROW(AutoUploadFolder::decode(stored), AutoUploadFolderDecodingError) << stored.dump();
    }
}

TEST_F(AutoUploadFolderTest, AFolderOnAnUnmountedVolumeStartsNotAttachedAndFollowsItsVolume) {
    test::CapturedLog log;
    const std::string path = removableFolder("Card");
    test::NotificationRecorder notices({AutoUploadFolderNotification::volumeMounted,
                                        AutoUploadFolderNotification::volumeUnmounted});
    auto folder = AutoUploadFolder::decode({{"url", "file://" + path + "/"}});
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::notAttached);
    EXPECT_TRUE(folder->contents().empty());
    EXPECT_FALSE(folder->beginWatching([](const AutoUploadFolderRef&) {}));
    EXPECT_FALSE(folder->isWatching());
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const SystemLogFileEntry& e) {
        return e.level == LogLevel::error && e.message == "Folder error for '" + path + "'.";
    }));

    process.mounts.addMount("/media/" + removableMediaUser() + "/Card 1");
    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
    EXPECT_TRUE(folder->error()) << "\"Card 1\" is another volume";

    process.mounts.addMount("/media/" + removableMediaUser() + "/Card");
    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
    EXPECT_FALSE(folder->error());
    ASSERT_EQ(notices.count(AutoUploadFolderNotification::volumeMounted), 1u);
    EXPECT_EQ(notices.seen()[0].object, folder.get());

    process.mounts.removeMount("/media/" + removableMediaUser() + "/Card");
    NotificationCenter::defaultCenter().post(mountedVolumesDidChangeNotification);
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::notAttached);
    EXPECT_EQ(notices.count(AutoUploadFolderNotification::volumeUnmounted), 1u);
}

TEST_F(AutoUploadFolderTest, AFolderOnAFixedDiskIsAttachedEvenWhenItDoesNotExist) {
    EXPECT_FALSE(AutoUploadFolder::decode({{"url", "file:///nowhere/at/all/"}})->error());
}

TEST_F(AutoUploadFolderTest, ABurstOfChangesGivesOneCallbackFiveSecondsAfterTheLast) {
    auto folder = AutoUploadFolder::make(dir.path());
    int calls = 0;
    ASSERT_TRUE(folder->beginWatching([&](const AutoUploadFolderRef& changed) {
        EXPECT_EQ(changed, folder);
        ++calls;
    }));
    for (int i = 0; i < 10; ++i) {
        if (i > 0) process.clock.advanceSeconds(0.2);
        folder->presentedSubitemDidChange();
        mainQueue().runPending();
    }
    // The last change came at 1.8 s; five seconds later is 6.8 s.
    process.clock.advanceSeconds(4.99);
    mainQueue().runPending();
    EXPECT_EQ(calls, 0);
    process.clock.advanceSeconds(0.01);
    mainQueue().runPending();
    EXPECT_EQ(calls, 1);
    process.clock.advanceSeconds(60);
    mainQueue().runPending();
    EXPECT_EQ(calls, 1);
}

TEST_F(AutoUploadFolderTest, TenFilesWrittenIntoTheTreeGiveExactlyOneCallback) {
    fs::create_directories(dir / "sub");
    auto folder = AutoUploadFolder::make(dir.path());
    int calls = 0;
    ASSERT_TRUE(folder->beginWatching([&](const AutoUploadFolderRef&) { ++calls; }));
    for (int i = 0; i < 10; ++i) {
        touchFile(dir / (i % 2 ? "sub" : ".") / ("f" + std::to_string(i) + ".jpg"));
        process.clock.advanceSeconds(0.2);
    }
    // Until the kernel's events have reached the folder (real time, bounded).
    ASSERT_TRUE(mainQueue().runUntil([&] { return process.clock.pendingAlarms() > 0; }, 5s));
    mainQueue().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(calls, 0);
    process.clock.advanceSeconds(5.0);
    mainQueue().runPending();
    EXPECT_EQ(calls, 1);
}

TEST_F(AutoUploadFolderTest, AFolderThatIsALinkIsWatchedThroughItsTarget) {
    fs::create_directories(dir / "Card/DCIM");
    fs::create_directory_symlink(dir / "Card/DCIM", dir / "Linked");
    auto folder = AutoUploadFolder::make(dir / "Linked");
    int calls = 0;
    ASSERT_TRUE(folder->beginWatching([&](const AutoUploadFolderRef&) { ++calls; }));
    EXPECT_FALSE(folder->error());
    touchFile(dir / "Card/DCIM/new.jpg");
    ASSERT_TRUE(mainQueue().runUntil([&] { return process.clock.pendingAlarms() > 0; }, 5s));
    process.clock.advanceSeconds(5.0);
    mainQueue().runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(folder->url(), dir / "Linked") << "the folder stays the link the user chose";
    EXPECT_EQ(names(folder->contents(), dir / "Linked"), std::vector<std::string>{"new.jpg"});
}

TEST_F(AutoUploadFolderTest, ListsFilesSixLevelsDownSkipsDeeperOnesAndKeepsWorking) {
    touchFile(dir / "W/1/2/3/4/5/6/six.jpg");
    touchFile(dir / "W/1/2/3/4/5/6/7/seven.jpg");
    touchFile(dir / "W/top.jpg");
    auto folder = AutoUploadFolder::make(dir / "W");
    const std::vector<std::string> expected{"1/2/3/4/5/6/six.jpg", "top.jpg"};
    EXPECT_EQ(names(folder->contents(), dir / "W"), expected);
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::maxDepthExceeded);

    // The warning does not stop the folder: the next scan lists the same.
    EXPECT_EQ(names(folder->contents(), dir / "W"), expected);
    fs::remove_all(dir / "W/1/2/3/4/5/6/7");
    EXPECT_EQ(names(folder->contents(), dir / "W"), expected);
    EXPECT_FALSE(folder->error()) << "a good scan clears the warning";
}

TEST_F(AutoUploadFolderTest, AReadErrorIsClearedByTheNextGoodScan) {
    test::NotificationRecorder notices({AutoUploadFolderNotification::folderEncounteredError});
    auto folder = AutoUploadFolder::make(dir / "Later");
    EXPECT_TRUE(folder->contents().empty());
    ASSERT_TRUE(folder->error());
    EXPECT_EQ(folder->error()->kind(), FolderError::Kind::readError);
    EXPECT_FALSE(folder->containsRawFiles());
    mainQueue().runPending();
    EXPECT_EQ(notices.count(AutoUploadFolderNotification::folderEncounteredError), 1u);

    touchFile(dir / "Later/a.jpg");
    EXPECT_EQ(names(folder->contents(), dir / "Later"), std::vector<std::string>{"a.jpg"});
    EXPECT_FALSE(folder->error());
    EXPECT_EQ(folder->containsRawFiles(), false);
}

TEST_F(AutoUploadFolderTest, RawChoiceAndDetectionOfRawFilesTheAccountDoesNotTake) {
    touchFile(dir / "a.jpg");
    touchFile(dir / "b.cr2");
    touchFile(dir / "b.xmp");
    touchFile(dir / "c.NEF");
    touchFile(dir / "d.mov");
    auto folder = AutoUploadFolder::make(dir.path());
    EXPECT_EQ(names(folder->contents(), dir.path()), (std::vector<std::string>{"a.jpg", "b.cr2", "b.xmp", "d.mov"}));
    EXPECT_EQ(folder->containsRawFiles(), true) << "c.NEF is a known RAW file the account does not take";
    folder->setUploadRaw(false);
    const auto assets = folder->contents();
    EXPECT_EQ(names(assets, dir.path()), (std::vector<std::string>{"a.jpg", "d.mov"}));
    EXPECT_EQ(assets[1]->uploadType(), FileType::video);
    ASSERT_TRUE(assets[0]->modificationDate());

    process.signIn(std::nullopt);
    EXPECT_TRUE(folder->contents().empty()) << "nobody signed in: nothing can be classified";
}

TEST_F(AutoUploadFolderTest, Ancestry) {
    struct Case {
        const char* a;
        const char* b;
        bool ancestor;
    };
    const Case cases[] = {
        {"/A/B", "/A/B", true},      {"/A/B", "/A/B/C", true}, {"/A/B", "/A/BC", false},
        {"/A/B/C", "/A/B", false},   {"/x/Photos", "/x/Photos Old", false},
        {"/A/B/", "/A/B/C", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoUploadFolder::make(c.a)->isAncestor(*AutoUploadFolder::make(c.b)), c.ancestor)
            << c.a << " / " << c.b;
    }
}

TEST_F(AutoUploadFolderTest, ARenameOnDiskMovesTheFolderAndItIsAnnounced) {
    fs::create_directories(dir / "Before");
    test::NotificationRecorder notices({AutoUploadFolderNotification::folderMoved});
    auto folder = AutoUploadFolder::make(dir / "Before");
    ASSERT_TRUE(folder->beginWatching([](const AutoUploadFolderRef&) {}));
    fs::rename(dir / "Before", dir / "After");
    ASSERT_TRUE(mainQueue().runUntil([&] { return notices.count(AutoUploadFolderNotification::folderMoved) == 1; }, 5s));
    EXPECT_EQ(folder->url(), dir / "After");
    touchFile(dir / "After/new.jpg");
    EXPECT_EQ(folder->contents().size(), 1u);
}

TEST_F(AutoUploadFolderTest, WatchingAMissingFolderFailsWithAReadErrorAndTheWatchesGoWithTheFolder) {
    auto missing = AutoUploadFolder::make(dir / "missing");
    EXPECT_FALSE(missing->beginWatching([](const AutoUploadFolderRef&) {}));
    ASSERT_TRUE(missing->error());
    EXPECT_EQ(missing->error()->kind(), FolderError::Kind::readError);

    fs::create_directories(dir / "tree/a/b");
    const auto before = inotifyWatchCountOfProcess();
    {
        auto folder = AutoUploadFolder::make(dir / "tree");
        ASSERT_TRUE(folder->beginWatching([](const AutoUploadFolderRef&) {}));
        EXPECT_GT(inotifyWatchCountOfProcess(), before);
        folder->stopWatching();
        EXPECT_EQ(inotifyWatchCountOfProcess(), before);
        EXPECT_FALSE(folder->hasChangeCallback());
        ASSERT_TRUE(folder->beginWatching([](const AutoUploadFolderRef&) {}));
    }
    EXPECT_EQ(inotifyWatchCountOfProcess(), before) << "destroying a watching folder releases its watches";
}

}  // namespace
}  // namespace tolvane
