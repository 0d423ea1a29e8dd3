// A change to the list of watched folders, or to one folder's settings,
// touches only that folder's uploads: a photo on its way from another
// folder goes on and lands once, as one image, never stopped, held back and
// sent again from its first byte. The stand-in holds the photo's body
// mid-way while the change is made.

#include <gtest/gtest.h>

#include "autoupload/auto_upload_manager_fixture.h"
#include "autoupload/folder_manager.h"

namespace tolvane {
namespace watched_settings_change {
namespace {

enum class Change { addFolder, removeOther, rawOffOnOther, rawOnOnOther, rawOffOnOwnFolderForAPhoto };

struct Case {
    const char* name;
    Change change;
};

class WatchedSettingsChange : public test::AutoUploadManagerTest, public ::testing::WithParamInterface<Case> {
protected:
    AutoUploadFolderRef makeOther() {
        other = dir.path() / "Other";
        std::filesystem::create_directories(other);
        return AutoUploadFolder::make(other);
    }

    // As the folder row's "Upload RAW Files" does (source_actions.h).
    void setUploadRaw(const AutoUploadFolderRef& folder, bool uploadRaw) {
        folder->setUploadRaw(uploadRaw);
        folders->save();
        NotificationCenter::defaultCenter().post(FolderManagerNotification::includeRawChanged, nullptr,
                                                 UserInfo{{FolderManagerNotification::folderKey, folder}});
    }

    std::size_t completeCopies(const std::string& fileName) {
        std::size_t copies = 0;
        for (const auto& upload : host->received()) copies += upload.filename == fileName && upload.complete ? 1 : 0;
        return copies;
    }

    std::filesystem::path other;
};

TEST_P(WatchedSettingsChange, APhotoOnItsWayGoesOnAndLandsOnce) {
    const Change change = GetParam().change;
    const auto photo = writeFile("slow.jpg", std::string(256 * 1024, 's'));
    host->script("slow.jpg", standin::UploadScript::stallAfterBytes(1024));
    // The other folder is watched already, except when its adding is the change.
    AutoUploadFolderRef otherFolder = makeOther();
    if (change == Change::rawOnOnOther) otherFolder->setUploadRaw(false);
    if (change != Change::addFolder) folders->add(otherFolder);
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    ASSERT_TRUE(recordOf(photo)->inFlightSince()) << "its body is on its way";

    switch (change) {
        case Change::addFolder:
            std::ofstream(other / "new.jpg", std::ios::binary) << test::mediaBytes(other / "new.jpg", "new");
            folders->add(otherFolder);
            break;
        case Change::removeOther: folders->remove(otherFolder); break;
        case Change::rawOffOnOther: setUploadRaw(otherFolder, false); break;
        case Change::rawOnOnOther: setUploadRaw(otherFolder, true); break;
        case Change::rawOffOnOwnFolderForAPhoto: setUploadRaw(folders->folders().front(), false); break;
    }
    mainQueue().runPending();
    // Still on its way: the same run, not one started again (the folder
    // added waits for the scan after it).
    EXPECT_EQ(manager->runningFileCount(), 1u);
    EXPECT_FALSE(recordOf(photo)->resendNotBefore()) << "held back for a copy that cannot come";

    host->releaseStalled();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return recordOf(photo)->isUploaded() && manager->runningFileCount() == 0 && manager->isIdle(); },
        std::chrono::seconds(30)))
        << "the photo was stopped by a change of another folder";
    EXPECT_EQ(receivedCount("slow.jpg"), 1u) << "sent again from its first byte";
    EXPECT_EQ(completeCopies("slow.jpg"), 1u);
    std::size_t started = 0;
    for (const auto& file : startedFiles()) started += file == "slow.jpg" ? 1 : 0;
    EXPECT_EQ(started, 1u);
    if (change == Change::addFolder) {
        // The folder added is served as well.
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                auto record = recordOf(other / "new.jpg");
                return record && record->isUploaded() && manager->runningFileCount() == 0;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(completeCopies("new.jpg"), 1u);
        EXPECT_EQ(manager->mediaProviders().size(), 2u);
    }
    if (change == Change::removeOther) EXPECT_EQ(manager->mediaProviders().size(), 1u);
}

// RAW turned off on its own folder stops a RAW file's upload, which the
// folder no longer takes, and only it: a photo beside it goes on.
TEST_F(WatchedSettingsChange, RawTurnedOffStopsOnlyThatFoldersRawFiles) {
    const auto raw = writeFile("shot.cr2", std::string(256 * 1024, 'r'));
    const auto photo = writeFile("slow.jpg", std::string(256 * 1024, 's'));
    host->script("shot.cr2", standin::UploadScript::stallAfterBytes(1024));
    host->script("slow.jpg", standin::UploadScript::stallAfterBytes(1024));
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(2, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    ASSERT_EQ(manager->runningFileCount(), 2u);

    setUploadRaw(folders->folders().front(), false);
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningFileCount() == 1; }, std::chrono::seconds(30)))
        << "the RAW file's upload was not stopped";
    EXPECT_FALSE(recordOf(raw)->isUploaded());

    host->releaseStalled();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return recordOf(photo)->isUploaded() && manager->runningFileCount() == 0 && manager->isIdle(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(completeCopies("slow.jpg"), 1u);
    EXPECT_EQ(receivedCount("slow.jpg"), 1u);
    // Stopped for good: the folder no longer offers it.
    EXPECT_EQ(completeCopies("shot.cr2"), 0u);
    EXPECT_EQ(receivedCount("shot.cr2"), 1u);
    EXPECT_FALSE(recordOf(raw)->isUploaded());
}

INSTANTIATE_TEST_SUITE_P(Changes, WatchedSettingsChange,
                         ::testing::Values(Case{"aSecondFolderAdded", Change::addFolder},
                                           Case{"anotherFolderRemoved", Change::removeOther},
                                           Case{"rawTurnedOffOnAnotherFolder", Change::rawOffOnOther},
                                           Case{"rawTurnedOnOnAnotherFolder", Change::rawOnOnOther},
                                           Case{"rawTurnedOffOnItsOwnFolder", Change::rawOffOnOwnFolderForAPhoto}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace watched_settings_change
}  // namespace tolvane
