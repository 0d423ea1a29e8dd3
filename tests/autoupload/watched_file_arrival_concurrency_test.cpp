// Files arriving in a watched folder the way people put them there: copied
// in over a while, refused while half-copied and finished later, or cut off
// mid-upload by a killed run whose copy lands at the service late. Each is
// sent once, whole. Against the stand-in, under the real scheduler.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "autoupload/auto_upload_manager_fixture.h"
#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "support/media_bytes.h"
#include "uploads/late_copy_window.h"

namespace tolvane {
namespace {

class WatchedFileArrival : public test::AutoUploadManagerTest {
protected:
    // Writes bytes at the end of the file as a copying program does, the
    // file's date the process clock's now.
    void append(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
        touchNow(file);
    }

    void touchNow(const std::filesystem::path& file) {
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::from_sys(process.clock.now()));
    }

    // What a change inside the watched folder tells the providers.
    void announceChange() {
        NotificationCenter::defaultCenter().post(
            FolderManagerNotification::folderChanged, folders.get(),
            UserInfo{{FolderManagerNotification::folderKey, folders->folders().front()}});
    }

    std::vector<standin::ReceivedUpload> wholeUploadsOf(const std::string& fileName) {
        std::vector<standin::ReceivedUpload> found;
        for (const auto& upload : host->received()) {
            if (upload.filename == fileName && upload.complete) found.push_back(upload);
        }
        return found;
    }

    std::optional<standin::AccountNode> childNamed(const std::string& parentUri, const std::string& name) {
        for (const auto& child : account->children(parentUri)) {
            if (child.name == name) return child;
        }
        return std::nullopt;
    }
};

TEST_F(WatchedFileArrival, AVideoCopiedInPiecesWithScansBetweenIsSentOnceWhole) {
    const auto video = watched / "clip.mov";
    const std::string whole = test::mediaBytes(video, std::string(240'000, 'v'));
    constexpr std::size_t kPieces = 6;
    const std::size_t piece = whole.size() / kPieces + 1;
    append(video, whole.substr(0, piece));
    start();
    for (std::size_t i = 1; i < kPieces; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_TRUE(host->received().empty()) << "sent while it was still being copied";
        process.clock.advance(std::chrono::seconds(1));
        append(video, whole.substr(i * piece, piece));
        // The folder's change asks for a scan in the middle of the copy.
        announceChange();
    }
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(host->received().empty()) << "sent before the copy had settled";
    ASSERT_EQ(std::filesystem::file_size(video), whole.size());

    process.clock.advance(AutoUploadMediaProvider::settleTime);
    ASSERT_TRUE(mainQueue().runUntil([&] { return !host->received().empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(host->received().size(), 1u) << "sent once";
    const auto sent = host->received().front();
    EXPECT_TRUE(sent.complete);
    EXPECT_EQ(sent.byteCount, whole.size());
    EXPECT_EQ(sent.md5, md5HexDigest(video)) << "the whole file";
    auto record = recordOf(video);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
}

TEST_F(WatchedFileArrival, AFileRefusedAsItWasIsJudgedAgainOnceItChanges) {
    // Refused for its content as it stood: a name of a picture over text
    // (half a copy is judged the same way).
    const auto photo = watched / "a.jpg";
    std::ofstream(photo, std::ios::binary) << "not yet a picture";
    start();
    ASSERT_TRUE(waitUntilIdle());
    auto record = recordOf(photo);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->errorCount(), AutoUploadManager::maxRetries) << "refused for its content";
    ASSERT_TRUE(host->received().empty());

    // Unchanged, it stays given up when the folder is listed and judged again.
    announceChange();
    ASSERT_TRUE(waitUntilIdle());
    process.clock.advance(AutoUploadMediaProvider::settleTime);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(host->received().empty());
    EXPECT_EQ(recordOf(photo)->errorCount(), AutoUploadManager::maxRetries);

    // The copy ends: the file is a picture now, with a new size and date.
    std::ofstream(photo, std::ios::binary | std::ios::trunc) << test::mediaBytes(photo, std::string(5000, 'p'));
    touchNow(photo);
    announceChange();
    ASSERT_TRUE(waitUntilIdle());
    process.clock.advance(AutoUploadMediaProvider::settleTime);
    ASSERT_TRUE(mainQueue().runUntil([&] { return !host->received().empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(wholeUploadsOf("a.jpg").size(), 1u);
    EXPECT_EQ(wholeUploadsOf("a.jpg").front().md5, md5HexDigest(photo));
    record = recordOf(photo);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_EQ(record->errorCount(), 0);
}

TEST_F(WatchedFileArrival, AnUploadCutOffByAKilledRunIsNotSentAgainWhenItsCopyLandsLate) {
    const auto photo = writeFile("a.jpg", std::string(200'000, 'p'));
    host->script("a.jpg", standin::UploadScript::stallAfterBytes(20'000));
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    // The run ends with the upload under way: nothing of its end reaches
    // the store, as after a kill. The service still holds the body.
    manager.reset();
    mainQueue().runPending();
    host->script("a.jpg", standin::UploadScript{});

    // The next run starts, and scans before the cut-off copy has landed.
    manager = AutoUploadManager::create(
        {nullptr, analytics, std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true)}, container);
    manager->configureMediaProviders();
    for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(wholeUploadsOf("a.jpg").empty()) << "sent again before the cut-off copy could land";

    // Now the copy lands: the service reads what its buffers still hold.
    host->releaseStalled();
    if (!mainQueue().runUntil([&] { return !wholeUploadsOf("a.jpg").empty(); }, std::chrono::seconds(3))) {
        // The reset reached the service first: the copy lands as a slower
        // service would store it, in the file's gallery.
        auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
        ASSERT_TRUE(base);
        auto gallery = childNamed(base->uri, "Photos");
        ASSERT_TRUE(gallery);
        standin::duplicatesPresetsArea(standin.server())
            ->addImage(lastPathComponent(gallery->uri),
                       standin::StandinImage{md5HexDigest(photo), "a.jpg", "/api/v2/image/LATE-0", std::nullopt});
    }
    const std::size_t copies = wholeUploadsOf("a.jpg").size();

    process.clock.advance(lateCopyWindow(std::filesystem::file_size(photo)) + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return record && record->isUploaded();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(wholeUploadsOf("a.jpg").size(), copies) << "sent again next to its late copy";
    auto record = recordOf(photo);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->imageUri());
    EXPECT_FALSE(record->inFlightSince());
}

}  // namespace
}  // namespace tolvane
