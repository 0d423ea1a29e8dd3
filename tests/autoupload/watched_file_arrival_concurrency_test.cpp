// Files arriving in a watched folder the way people put them there: copied
// in over a while (with a pause, even while being sent), refused while
// half-copied and finished later, copied beside the original and edited, or
// cut off mid-upload by a killed run whose copy lands at the service late.
// Each is sent once, whole, and no file's backup is replaced by another's.
// Against the stand-in, under the real scheduler.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "autoupload/auto_upload_manager_fixture.h"
#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "support/media_bytes.h"
#include "uploads/in_flight.h"
#include "uploads/upload_error_texts.h"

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

    // The node id of the watched folder's gallery on the service.
    std::string galleryNodeID() {
        auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
        if (!base) return {};
        auto gallery = childNamed(base->uri, "Photos");
        return gallery ? lastPathComponent(gallery->uri) : std::string();
    }

    // New content, its date a while after the old one's, as an editor saves it.
    void edit(const std::filesystem::path& file, const std::string& content, std::chrono::seconds later) {
        const auto before = std::filesystem::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << test::mediaBytes(file, content);
        std::filesystem::last_write_time(file, before + later);
    }

    void copyPausedWhileItWasSent(std::size_t mediaBytes, bool halfWentWhole, bool replyLost = false);

    FileMediaAssetRef listed(const std::filesystem::path& file) {
        for (const auto& asset : folders->folders().front()->contents()) {
            if (asset->url() == file) return asset;
        }
        return nullptr;
    }

    // A photo is sent; a copy is made beside it, for which the service's
    // duplicate check answers with the photo's image; then `edited` (one of
    // the two) is edited, twice. The image of the content both had stays as
    // it was, whichever is edited: the other file's backup.
    void editOneOfTwoIdenticalPhotos(const std::string& edited) {
        const auto original = writeFile("orig.jpg", std::string(5000, 'o'));
        const std::string firstMD5 = md5HexDigest(original);
        start();
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_EQ(host->images().size(), 1u);
        const standin::HeldImage photo = host->images().front();

        const auto copy = watched / "copy.jpg";
        std::filesystem::copy_file(original, copy);
        // The service finds the copy's content as the photo's image.
        standin::duplicatesPresetsArea(standin.server())
            ->addImage(galleryNodeID(), standin::StandinImage{firstMD5, "copy.jpg", photo.imageUri, std::nullopt});
        announceChange();
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_EQ(host->received().size(), 1u) << "the copy was sent although the service holds its content";
        ASSERT_TRUE(recordOf(copy) && recordOf(copy)->imageUri() == photo.imageUri);

        const auto file = watched / edited;
        edit(file, "edited once", std::chrono::seconds(5));
        announceChange();
        ASSERT_TRUE(waitUntilIdle());
        auto images = host->images();
        ASSERT_EQ(images.size(), 2u) << "the edited file replaced the image the other file is backed up by";
        EXPECT_EQ(images[0].imageUri, photo.imageUri);
        EXPECT_EQ(images[0].md5, firstMD5) << "the other file's backup changed";
        EXPECT_EQ(images[0].versions, 1);
        EXPECT_EQ(images[1].md5, md5HexDigest(file));
        auto record = recordOf(file);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->isUploaded());
        EXPECT_EQ(record->imageUri(), images[1].imageUri);

        // Edited again: now the image is its own upload, and it is replaced.
        edit(file, "edited twice", std::chrono::seconds(5));
        announceChange();
        ASSERT_TRUE(waitUntilIdle());
        images = host->images();
        ASSERT_EQ(images.size(), 2u) << "the file's own image was not replaced";
        EXPECT_EQ(images[0].md5, firstMD5);
        EXPECT_EQ(images[1].md5, md5HexDigest(file));
        EXPECT_EQ(images[1].versions, 2);
    }
};

TEST_F(WatchedFileArrival, EditingACopyLeavesTheOriginalsImageAsItWas) { editOneOfTwoIdenticalPhotos("copy.jpg"); }

TEST_F(WatchedFileArrival, EditingTheOriginalLeavesTheKeptCopysImageAsItWas) { editOneOfTwoIdenticalPhotos("orig.jpg"); }

// A video copied in with a pause longer than the folder's quiet time, so its
// first half goes; the copy resumes while that half is on its way.
// `mediaBytes`: the size of its media data; `halfWentWhole`: the copy
// resumes once the whole half went, while the host stores it (else while
// it is still read out: the host stops reading partway); `replyLost`: the
// host's reply is cut off once it stored the half, so no answer names that
// image.
void WatchedFileArrival::copyPausedWhileItWasSent(std::size_t mediaBytes, bool halfWentWhole, bool replyLost) {
    using test::media_bytes_detail::isoBox;
    // Its movie header first: the first half alone passes for a movie.
    const auto video = watched / "clip.mov";
    const std::string type("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20);
    const std::string movie = test::media_bytes_detail::isoMovie(type.size() + test::media_bytes_detail::isoMovie(0).size() + 8);
    const std::string whole = type + movie + isoBox("mdat", std::string(mediaBytes, 'v'));
    const std::size_t half = whole.size() / 2;
    append(video, whole.substr(0, half));
    auto stalled = halfWentWhole ? standin::UploadScript::storeThenStall()
                                 : standin::UploadScript::stallAfterBytes(std::min<std::size_t>(half / 2, 1'000'000));
    stalled.cutReplyAfterStoring = replyLost;
    host->script("clip.mov", stalled);
    start();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(host->received().empty()) << "sent before the copy had paused for the settle time";
    // A pause shorter than the folder's quiet time is no settling.
    process.clock.advance(AutoUploadFolder::changeDebounce - std::chrono::seconds(1));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(host->received().empty()) << "sent after a pause shorter than the folder's quiet time";

    // The copy pauses for longer than the settle time: the first half goes.
    process.clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    append(video, whole.substr(half));
    announceChange();
    host->script("clip.mov", standin::UploadScript{});
    host->releaseStalled();
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningFileCount() == 0; }, std::chrono::seconds(30)));
    if (halfWentWhole) {
        ASSERT_EQ(host->images().size(), 1u);
        ASSERT_EQ(host->images().front().byteCount, half) << "the service should hold the first half here";
    } else {
        ASSERT_TRUE(host->images().empty()) << "the service stored the half that went";
    }
    auto record = recordOf(video);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isUploaded()) << "the first half counted as the file";
    // The window says that it goes again.
    const auto asset = listed(video);
    ASSERT_TRUE(asset);
    const UploadStatus status = manager->uploadStatus(asset);
    EXPECT_EQ(status.kind, UploadStatus::Kind::waitingToRetry);
    // Without an answer it is first held: what went may still land.
    // What went was stored only when the half went whole.
    EXPECT_EQ(status.message, replyLost        ? uploadCopyMayStillArriveDescription()
                              : halfWentWhole ? uploadFileChangedDescription()
                                              : uploadFileChangedNotStoredDescription());

    // Once it has settled, the whole file replaces what was sent. The scan
    // that first looks at the grown file ends before the clock moves on, so
    // the quiet time is counted from that look.
    ASSERT_TRUE(waitUntilIdle());
    // A transfer whose reply was lost is held first: its copy might land late.
    process.clock.advance(replyLost ? longestLateCopyHold() + std::chrono::seconds(1)
                                    : AutoUploadMediaProvider::settleTime + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto now = recordOf(video);
            return now && now->isUploaded();
        },
        std::chrono::seconds(30)))
        << "not sent again once it settled";
    ASSERT_TRUE(waitUntilIdle());
    // Nor later, once a copy cut off could no longer land.
    process.clock.advance(longestLateCopyHold() + std::chrono::seconds(1));
    ASSERT_TRUE(waitUntilIdle());
    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the whole file went beside the half";
    EXPECT_EQ(images.front().md5, md5HexDigest(video)) << "the service holds only part of the file";
    EXPECT_EQ(images.front().byteCount, whole.size());
    record = recordOf(video);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->imageUri(), images.front().imageUri);
}

// The copy resumes once the whole first half went: the host stores it and
// names its image, which the whole file replaces.
TEST_F(WatchedFileArrival, AVideoWhoseCopyPausedWhileItWasSentEndsAsOneImageOfTheWholeFile) {
    copyPausedWhileItWasSent(400'000, true);
}

// Far larger than the connection's buffers: the copy resumes while the first
// half is still being read out for its send, as a 60 MB video copied in at a
// couple of MiB a second meets a slow uplink: the half's end is withheld,
// the host stores nothing of it.
TEST_F(WatchedFileArrival, AVideoWhoseCopyResumedWhileItsHalfWasStillReadEndsAsOneImageOfTheWholeFile) {
    copyPausedWhileItWasSent(40'000'000, false);
}

// The host stores the half, but its reply is lost: the next send finds that
// image by the digest of the bytes that went, and replaces it.
TEST_F(WatchedFileArrival, AVideoWhoseCopyResumedWhileItWasSentWithItsReplyLostEndsAsOneImageOfTheWholeFile) {
    copyPausedWhileItWasSent(400'000, true, true);
}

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

// A file still being copied is neither sent nor queued: the folder waits,
// it is not "up to date", until the file has gone.
TEST_F(WatchedFileArrival, AFolderWhoseFilesAreNotSentYetIsNeverUpToDate) {
    const auto photo = watched / "a.jpg";
    append(photo, test::mediaBytes(photo, std::string(5000, 'p')));
    start();
    ASSERT_TRUE(waitUntilIdle()) << "a file nobody queued kept the manager busy";
    const auto& provider = manager->mediaProviders().front();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            provider->waitForQueue();
            return provider->estimatedMediaCount() == 1;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(host->received().empty()) << "sent before the copy had settled";
    auto state = manager->workState(folders->folders().front());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::waiting) << "up to date while the file waits";
    EXPECT_EQ(state->completed, 0);
    EXPECT_EQ(state->total, 1);

    process.clock.advance(AutoUploadMediaProvider::settleTime);
    // Every state carries the counts, a scan's too: once the file went and
    // nothing runs, the folder is at rest.
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            state = manager->workState(folders->folders().front());
            return state && state->completed == 1 && manager->runningFileCount() == 0 && manager->isIdle();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::idle);
    EXPECT_EQ(state->total, 1);
}

// A photo copied into a folder that is up to date: from the moment the
// watcher notices the copy, the folder waits (never "up to date, 1 of 1"
// while the copy goes on and settles) and the views are told; once the new
// photo has gone, it is up to date with both.
TEST_F(WatchedFileArrival, AFolderIsNotUpToDateWhileAPhotoIsBeingCopiedIn) {
    const auto first = watched / "a.jpg";
    append(first, test::mediaBytes(first, std::string(5000, 'p')));
    process.clock.advance(AutoUploadMediaProvider::settleTime);
    start();
    const auto folder = folders->folders().front();
    std::optional<AutoUploadWorkState> state;
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            state = manager->workState(folder);
            return state && state->completed == 1 && manager->runningFileCount() == 0 && manager->isIdle();
        },
        std::chrono::seconds(30)));
    ASSERT_EQ(state->kind, AutoUploadWorkState::Kind::idle);

    int noticed = 0;
    ScopedObserver told(NotificationCenter::defaultCenter(),
                        NotificationCenter::defaultCenter().addObserver(
                            AutoUploadFolderNotification::changeNoticed, [&](const Notification&) { ++noticed; }));
    const auto second = watched / "b.jpg";
    const std::string whole = test::mediaBytes(second, std::string(60'000, 'q'));
    append(second, whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(mainQueue().runUntil([&] { return noticed > 0; }, std::chrono::seconds(30))) << "the copy went unnoticed";
    state = manager->workState(folder);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::waiting) << "up to date while a photo is copied in";

    // The copy goes on within the folder's quiet time: still waiting.
    process.clock.advance(AutoUploadFolder::changeDebounce - std::chrono::seconds(1));
    append(second, whole.substr(whole.size() / 2));
    state = manager->workState(folder);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AutoUploadWorkState::Kind::waiting) << "up to date while the copy goes on";
    EXPECT_EQ(noticed, 1) << "the views are told once a change begins, not at every write";

    // The copy ends and settles: the photo goes (a write the watcher
    // reports late starts the quiet time again, which then ends too).
    process.clock.advance(AutoUploadFolder::changeDebounce + AutoUploadMediaProvider::settleTime);
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            if (folder->hasPendingChange()) process.clock.advance(AutoUploadFolder::changeDebounce);
            state = manager->workState(folder);
            return state && state->completed == 2 && state->kind == AutoUploadWorkState::Kind::idle;
        },
        std::chrono::seconds(30)))
        << (state ? state->completed : -1);
    EXPECT_EQ(state->total, 2);
    EXPECT_EQ(wholeUploadsOf("b.jpg").size(), 1u);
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

    process.clock.advance(wholeBodyHold(std::nullopt) + std::chrono::seconds(1));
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
