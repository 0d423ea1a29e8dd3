// Automatic uploads reuse the gallery a folder's first file resolved: a
// steady drain sends the duplicate check and the upload per file, and a
// gallery deleted on the service is resolved (made) again.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "autoupload/auto_upload_manager_fixture.h"
#include "autoupload/folder_watch_name_converter.h"
#include "autoupload/gallery_resolver.h"
#include "core/string_helpers.h"

namespace tolvane {
namespace {

// Zero-padded to two digits so the names sort in number order: 7 gives "g07.jpg".
std::string numberedFile(int i) { return fmt::format("g{:02}.jpg", i); }

// Header names are matched case-insensitively; the value is the gallery node an upload was sent
// to, or nullopt when the header is missing.
std::optional<std::string> nodeUriOf(const standin::ReceivedUpload& upload) {
    for (const auto& [key, value] : upload.headers) {
        if (asciiLowercased(key) == "x-tolv-nodeuri") return value;
    }
    return std::nullopt;
}

// What the requests since `from` were, by kind.
std::map<std::string, int> requestKinds(const std::vector<standin::RecordedRequest>& requests, std::size_t from) {
    std::map<std::string, int> kinds;
    for (std::size_t i = from; i < requests.size(); ++i) {
        const auto& path = requests[i].path;
        if (path.ends_with("!imagesignature")) ++kinds["check"];
        else if (requests[i].header("Host").value_or("").starts_with("upload.")) ++kinds["upload"];
        else ++kinds["other " + requests[i].method + " " + path];
    }
    return kinds;
}

class GalleryReuse : public test::AutoUploadManagerTest {
protected:
    // Posts folderChanged for the first watched folder so the manager picks up files written after
    // start.
    void announceChange() {
        NotificationCenter::defaultCenter().post(
            FolderManagerNotification::folderChanged, folders.get(),
            UserInfo{{FolderManagerNotification::folderKey, folders->folders().front()}});
    }
    std::optional<standin::AccountNode> childNamed(const std::string& parentUri, const std::string& name) {
        for (const auto& child : account->children(parentUri)) {
            if (child.name == name) return child;
        }
        return std::nullopt;
    }
};

TEST_F(GalleryReuse, ASteadyDrainIntoAnExistingGallerySendsTwoRequestsPerFile) {
    const FolderWatchNameConverter names;
    // The base folder and the gallery exist beforehand under the URL names the converter gives at
    // overflow 1, so the first file finds them instead of making new ones.
    const auto base = account->addNode(rootUri, AutoUploadManager::baseFolderName, "Folder", 0,
                                       names.folderURLName(AutoUploadManager::baseFolderName, 1));
    const auto gallery = account->addNode(base, "Photos", "Album", 0, names.albumURLName("Photos", 1));
    writeFile(numberedFile(0), "first");
    start();
    ASSERT_TRUE(waitUntilIdle());
    // The first file resolved the path: node requests besides its own two.
    const auto warm = standin.server().requests();
    const auto first = requestKinds(warm, 0);
    EXPECT_EQ(first.at("check"), 1);
    EXPECT_EQ(first.at("upload"), 1);
    // More than the two kinds means the first file also sent requests to resolve the path.
    EXPECT_GT(first.size(), 2u);

    for (int i = 1; i <= 50; ++i) writeFile(numberedFile(i), "content " + std::to_string(i));
    announceChange();
    ASSERT_TRUE(mainQueue().runUntil([&] { return receivedCount(numberedFile(50)) == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntilIdle());

    const auto drained = requestKinds(standin.server().requests(), warm.size());
    // Comparing the whole map means any request to resolve the gallery again would show up as an
    // extra key.
    EXPECT_EQ(drained, (std::map<std::string, int>{{"check", 50}, {"upload", 50}}));
    ASSERT_EQ(host->received().size(), 51u);
    for (const auto& upload : host->received()) EXPECT_EQ(nodeUriOf(upload), gallery) << upload.filename;
    // One child under the base shows no second gallery was made.
    EXPECT_EQ(account->children(base).size(), 1u);
    for (int i = 0; i <= 50; ++i) EXPECT_TRUE(recordOf(watched / numberedFile(i))->isUploaded()) << i;
}

TEST_F(GalleryReuse, AGalleryDeletedOnTheServiceMidDrainIsMadeAgainAndTakesTheRest) {
    for (int i = 0; i < 30; ++i) writeFile(numberedFile(i), "content " + std::to_string(i));
    // The gallery goes once the first batch of ten has ended, before the
    // next batch is queued.
    std::string removed;
    ScopedObserver deleteAfterFirstBatch(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(UploadNotification::autoUploadCompleted, [&](const Notification&) {
            // Acts once only, and only after ten completions, so the first batch reaches the
            // original gallery.
            if (!removed.empty() || notesNamed(UploadNotification::autoUploadCompleted).size() < 10) return;
            const auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
            ASSERT_TRUE(base);
            const auto gallery = childNamed(base->uri, "Photos");
            ASSERT_TRUE(gallery);
            removed = gallery->uri;
            account->removeNode(removed);
        }));
    start();
    // Files that met the deleted gallery wait like any failed file; once
    // they may go again the drain ends.
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return manager->runningFileCount() == 0 && (manager->isIdle() || manager->hasRetryTimer()); },
        std::chrono::seconds(60)));
    ASSERT_FALSE(removed.empty());
    if (manager->hasRetryTimer()) {
        // Moving the test clock past the first retry delay lets the files that met the deleted
        // gallery go again.
        process.clock.advance(AutoUploadMediaProvider::retryDelay(1));
        mainQueue().runPending();
    }
    ASSERT_TRUE(waitUntilIdle(std::chrono::seconds(60)));

    // The gallery was made again, once, and every file after the deletion
    // went there; none was given up.
    const auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
    ASSERT_TRUE(base);
    // A single child under the base means the gallery was made again exactly once.
    ASSERT_EQ(account->children(base->uri).size(), 1u);
    const auto remade = childNamed(base->uri, "Photos");
    ASSERT_TRUE(remade);
    EXPECT_NE(remade->uri, removed);
    for (int i = 0; i < 30; ++i) {
        const auto upload = host->lastReceived(numberedFile(i));
        ASSERT_TRUE(upload) << i;
        // The first ten files went to the deleted gallery and the other twenty to the one made
        // again.
        EXPECT_EQ(nodeUriOf(*upload), i < 10 ? removed : remade->uri) << i;
        EXPECT_TRUE(recordOf(watched / numberedFile(i))->isUploaded()) << i;
    }
}

// Only an invalid search scope, an ambiguous upload target and a terminal full-album answer count
// as gone; a terminal corruptFile does not, so being terminal alone does not decide it.
TEST(GalleryGoneAnswers, OnlyAnInvalidScopeOrAnUnknownOrFullTargetSaysTheGalleryIsGone) {
    struct CheckCase {
        DuplicateCheckFailure failure;
        bool gone;
    };
    const std::vector<CheckCase> checks{
        {TQAPI::DuplicateCheckError::invalidSearchScope, true},
        {TQAPI::DuplicateCheckError::invalidResponseJSON, false},
        {NetworkError::invalidParameter, false},
        {DetectDuplicateFileOperationError{DetectDuplicateFileOperationError::Kind::missingMD5, std::nullopt}, false},
    };
    for (const auto& item : checks) EXPECT_EQ(saysGalleryIsGone(item.failure), item.gone) << describe(item.failure);

    struct UploadCase {
        UploadFailure failure;
        bool gone;
    };
    const std::vector<UploadCase> uploads{
        {UploadAPIError::uploadTargetAmbiguous, true},
        {UploadFailure::terminal(UploadAPIError::maxAlbumCount), true},
        {UploadAPIError::systemError, false},
        {UploadFailure::terminal(UploadAPIError::corruptFile), false},
        {UploadError::network(std::nullopt), false},
    };
    for (const auto& item : uploads) EXPECT_EQ(saysGalleryIsGone(item.failure), item.gone) << item.failure.description();
}

}  // namespace
}  // namespace tolvane
