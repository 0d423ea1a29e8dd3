// A watched file whose transfer was abandoned (stopped by Quit after its
// body went, or left by a run that was killed) is held back; when its copy
// landed at the service meanwhile, its duplicate check after the hold finds
// that copy. The copy is the file's own upload: the file ends uploaded,
// linked to that image as its own and counted as sent, never as a duplicate.
// A file never sent whose check finds another file's copy stays a
// duplicate. Against the stand-in, under the real scheduler.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "api/duplicates/detect_duplicate_file_operation.h"
#include "api/nodes/create_node_operation.h"
#include "autoupload/auto_upload_manager_fixture.h"
#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "support/media_bytes.h"
#include "transport/upload/file_upload_operation.h"
#include "uploads/in_flight.h"
#include "uploads/late_copy_window.h"

namespace tolvane {
namespace watched_late_copy {
namespace {

// How the run that sent the file ended.
enum class RunEnd { quit, killed };

std::string nameOf(RunEnd end) { return end == RunEnd::quit ? "quit" : "killed"; }

class LateCopyTest : public test::AutoUploadManagerTest {
protected:
    // Ends the manager with `a.jpg`'s transfer under way, as `end` ends a run.
    void endRun(RunEnd end) {
        if (end == RunEnd::quit) {
            manager->stopForQuit();
        } else {
            // Nothing of the run's end reaches the store, as after a kill.
            manager.reset();
            mainQueue().runPending();
        }
        // The stalled reply goes now; no manager hears it.
        host->releaseStalled();
        ASSERT_TRUE(mainQueue().runUntil([&] {
            return network
                ->operationsWithIdentifiers({CreateNodeOperation::kIdentifier, DetectDuplicateFileOperation::kIdentifier,
                                             FileUploadOperation::kIdentifier})
                .empty();
        }));
        mainQueue().runPending();
    }

    // A fresh manager on the same store, as the next start makes it.
    void startAgain() {
        manager.reset();
        mainQueue().runPending();
        manager = AutoUploadManager::create({nullptr, analytics, std::make_shared<TNSDKSessionManager>(
                                                                     standin.sessionConfiguration(), true)},
                                            container);
        manager->configureMediaProviders();
        for (const auto& provider : manager->mediaProviders()) provider->waitForQueue();
        manager->setPause(std::nullopt);
    }

    // Past every hold: the held file's check runs, and the manager settles.
    void waitOutTheHold(const std::filesystem::path& file) {
        process.clock.advance(longestLateCopyWindow() + std::chrono::seconds(1));
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                auto record = recordOf(file);
                return record && record->isUploaded();
            },
            std::chrono::seconds(30)));
        ASSERT_TRUE(waitUntilIdle());
    }

    int completeCopies(const std::string& fileName) {
        int copies = 0;
        for (const auto& upload : host->received()) copies += upload.filename == fileName && upload.complete ? 1 : 0;
        return copies;
    }

    std::size_t signatureChecks() {
        std::size_t count = 0;
        for (const auto& request : standin.server().requests()) {
            count += request.path.find("!imagesignature") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    int countedSent() {
        std::lock_guard lock(analytics->mutex);
        int sent = 0;
        for (const auto& event : analytics->events) sent += event.action == "Upload Complete" ? 1 : 0;
        return sent;
    }

    std::size_t analysedImagesOf(const std::filesystem::path& file) {
        std::size_t count = 0;
        for (const auto& request : analysis->requests()) count += request.file == file ? 1 : 0;
        return count;
    }

    void announceChange() {
        NotificationCenter::defaultCenter().post(
            FolderManagerNotification::folderChanged, folders.get(),
            UserInfo{{FolderManagerNotification::folderKey, folders->folders().front()}});
    }

    // New content, its date a while after the old one's, as an editor saves it.
    void edit(const std::filesystem::path& file, const std::string& content, std::chrono::seconds later) {
        const auto before = std::filesystem::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << test::mediaBytes(file, content);
        std::filesystem::last_write_time(file, before + later);
    }

    // The node id of the watched folder's gallery on the service.
    std::string galleryNodeID() {
        auto childNamed = [&](const std::string& parentUri, const std::string& name) {
            std::optional<standin::AccountNode> found;
            for (const auto& child : account->children(parentUri)) {
                if (child.name == name) found = child;
            }
            return found;
        };
        auto base = childNamed(rootUri, AutoUploadManager::baseFolderName);
        if (!base) return {};
        auto gallery = childNamed(base->uri, "Photos");
        return gallery ? lastPathComponent(gallery->uri) : std::string();
    }
};

class WatchedLateCopy : public LateCopyTest, public testing::WithParamInterface<RunEnd> {};

TEST_P(WatchedLateCopy, AFileWhoseOwnCopyLandedDuringItsHoldEndsUploadedAsItsOwnImageAndCountedSent) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    // The service stores the file, then the run ends before it hears so.
    host->script("a.jpg", standin::UploadScript::storeThenStall());
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    endRun(GetParam());
    host->script("a.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().size(), 1u);
    const std::string landed = host->images().front().imageUri;

    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(recordOf(photo)->isUploaded()) << "not held back for its late copy";
    waitOutTheHold(photo);

    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again beside its late copy";
    auto record = recordOf(photo);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_EQ(record->imageUri(), landed);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::ownUpload)
        << "its own upload taken for another file's";
    EXPECT_FALSE(record->inFlightSince());
    EXPECT_FALSE(record->resendNotBefore()) << "still held after its check answered";
    EXPECT_EQ(countedSent(), 1) << "its own copy is not counted as sent";
    EXPECT_EQ(analysedImagesOf(photo), 1u);

    // Its own image: the next version replaces it, never goes beside it.
    edit(photo, "edited", std::chrono::seconds(5));
    announceChange();
    ASSERT_TRUE(waitUntilIdle());
    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the new version went beside the file's own image";
    EXPECT_EQ(images.front().imageUri, landed);
    EXPECT_EQ(images.front().md5, md5HexDigest(photo));
}

// The hold stays the file's mark until a check answers: a first check after
// the hold that fails leaves it, and the next check still finds the file's
// own copy.
TEST_P(WatchedLateCopy, AHeldFileWhoseFirstCheckFailsTakesItsOwnCopyAtTheNextCheck) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    host->script("a.jpg", standin::UploadScript::storeThenStall());
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    endRun(GetParam());
    host->script("a.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().size(), 1u);

    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    standin::duplicatesPresetsArea(standin.server())
        ->queueReplies(standin::TemplateEndpoint::imageSignature,
                       {standin::Reply::json(400, {{"Code", 400}, {"Message", "MD5 is not valid"}})});
    const auto checksBefore = signatureChecks();
    process.clock.advance(longestLateCopyWindow() + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return signatureChecks() > checksBefore && manager->runningFileCount() == 0; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(recordOf(photo)->isUploaded()) << "the failed check did not fail";
    EXPECT_TRUE(recordOf(photo)->resendNotBefore()) << "the hold went with a check that did not answer";

    waitOutTheHold(photo);
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again beside its late copy";
    EXPECT_EQ(recordOf(photo)->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::ownUpload);
    EXPECT_EQ(countedSent(), 1);
}

// A new version of a file already sent replaces its image; cut off with its
// body gone, the replacement lands late. After the hold the file is still
// one image, its own: the late replacement is never taken for a new image
// beside it, nor for another file's.
TEST_P(WatchedLateCopy, AReplacementThatLandedLateLeavesOneImageThatIsTheFilesOwn) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    start();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(host->images().size(), 1u);
    const std::string image = host->images().front().imageUri;

    edit(photo, std::string(64 * 1024, 'b'), std::chrono::seconds(5));
    host->script("a.jpg", standin::UploadScript::storeThenStall());
    announceChange();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    endRun(GetParam());
    host->script("a.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().front().md5, md5HexDigest(photo)) << "the late replacement did not land";

    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(recordOf(photo)->isUploaded()) << "not held back for its late copy";
    waitOutTheHold(photo);

    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "a new image beside the one the file replaces";
    EXPECT_EQ(images.front().imageUri, image);
    EXPECT_EQ(images.front().md5, md5HexDigest(photo));
    auto record = recordOf(photo);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_EQ(record->imageUri(), image);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::ownUpload);
    EXPECT_FALSE(record->resendNotBefore());
}

// The file is written to once its whole body went, while the service stores
// it, and the run ends before it hears so: the service holds the version that
// went. After the hold the file as it is now replaces that image in place:
// one image, whole, never the new version beside the old.
TEST_P(WatchedLateCopy, AFileWrittenToOnceItsBodyWentReplacesTheLateImageOfTheVersionThatWent) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    host->script("a.jpg", standin::UploadScript::storeThenStall());
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    edit(photo, std::string(96 * 1024, 'b'), std::chrono::seconds(5));
    endRun(GetParam());
    host->script("a.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().size(), 1u);
    const auto late = host->images().front();
    ASSERT_NE(late.md5, md5HexDigest(photo)) << "the service holds the new version already";

    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(recordOf(photo)->isUploaded()) << "not held back for its late copy";
    waitOutTheHold(photo);

    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the new version went up beside the image of the version that went";
    EXPECT_EQ(images.front().imageUri, late.imageUri);
    EXPECT_EQ(images.front().md5, md5HexDigest(photo));
    EXPECT_EQ(images.front().byteCount, std::filesystem::file_size(photo));
    EXPECT_EQ(images.front().versions, 2) << "not replaced in place";
    auto record = recordOf(photo);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_EQ(record->imageUri(), late.imageUri);
    EXPECT_FALSE(record->inFlightSince());
    EXPECT_FALSE(record->changedSendMD5());
}

INSTANTIATE_TEST_SUITE_P(RunEnds, WatchedLateCopy, testing::Values(RunEnd::quit, RunEnd::killed),
                         [](const testing::TestParamInfo<RunEnd>& info) { return nameOf(info.param); });

class WatchedHeldAsking : public LateCopyTest {};

// The host read the whole photo and the connection broke before any answer:
// its copy may still be crossing, so the file is held. While held it asks
// at growing intervals; the first asking after its copy landed ends the
// hold, and the file ends uploaded as that image, long before the hold
// would have run out, never sent a second time.
TEST_F(WatchedHeldAsking, AHeldFileWhoseCopyLandsEndsUploadedAtTheNextAskingNotAtTheHoldsEnd) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    host->script("a.jpg", standin::UploadScript::resetConnection());
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return manager->runningFileCount() == 0 && record && record->resendNotBefore();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    const WallTime failedAt = process.clock.now();
    const auto holdEnds = recordOf(photo)->resendNotBefore();
    ASSERT_TRUE(holdEnds);
    ASSERT_GT(*holdEnds - failedAt, 4 * kFirstHeldCheck) << "held too briefly to tell an asking from its end";
    ASSERT_EQ(completeCopies("a.jpg"), 1);
    // A blind send would now be stored.
    host->script("a.jpg", standin::UploadScript{});

    // Asked at its first interval: the copy has not crossed yet.
    const std::size_t before = signatureChecks();
    process.clock.advance(kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil([&] { return signatureChecks() > before; }, std::chrono::seconds(20)))
        << "a held file never asked for its copy";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(recordOf(photo)->isUploaded());
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again while its copy may still cross";

    // The copy crosses; the next asking finds it.
    const std::string landed = "/api/v2/image/LATE-0";
    const std::string md5 = md5HexDigest(photo);
    host->addImage(standin::HeldImage{landed, "a.jpg", md5, std::filesystem::file_size(photo)});
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(galleryNodeID(), standin::StandinImage{md5, "a.jpg", landed, std::nullopt});
    process.clock.advance(2 * kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return record && record->isUploaded();
        },
        std::chrono::seconds(10)))
        << "still held after its copy was found";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_LT(process.clock.now(), *holdEnds) << "ended only with its hold";

    auto record = recordOf(photo);
    EXPECT_EQ(record->imageUri(), landed);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::ownUpload);
    EXPECT_FALSE(record->resendNotBefore());
    EXPECT_FALSE(record->inFlightSince());
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again beside its late copy";
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(countedSent(), 1) << "its own copy is not counted as sent";
}

// A pause stops the asking with the rest of the manager's work: nothing is
// asked while it lasts, however long; once it ends the held file asks again.
TEST_F(WatchedHeldAsking, AHeldFileAsksNothingWhilePausedAndAsksAgainOnceResumed) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    host->script("a.jpg", standin::UploadScript::resetConnection());
    start();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return manager->runningFileCount() == 0 && record && record->resendNotBefore();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    const auto holdEnds = recordOf(photo)->resendNotBefore();
    ASSERT_GT(*holdEnds - process.clock.now(), 8 * kFirstHeldCheck);

    manager->setPause(UploadPause::userRequested());
    const std::size_t before = signatureChecks();
    for (int step = 0; step < 4; ++step) {
        process.clock.advance(kFirstHeldCheck);
        mainQueue().runPending();
        EXPECT_TRUE(network->operationsWithIdentifier(DetectDuplicateFileOperation::kIdentifier).empty())
            << "asked while paused";
    }
    EXPECT_EQ(signatureChecks(), before);

    manager->setPause(std::nullopt);
    process.clock.advance(kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil([&] { return signatureChecks() > before; }, std::chrono::seconds(20)))
        << "never asked again once resumed";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(recordOf(photo)->isUploaded());
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again while its copy may still cross";
}

// The run that sent the file was killed after its copy was stored and
// before the answer came: the next start holds the file, and its first
// asking (its gallery found anew) finds that copy and ends the hold, long
// before the hold would have run out.
TEST_F(WatchedHeldAsking, AFileHeldByAKilledRunFindsItsCopyAtItsFirstAskingAfterTheStart) {
    const auto photo = writeFile("a.jpg", std::string(64 * 1024, 'a'));
    host->script("a.jpg", standin::UploadScript::storeThenStall());
    start();
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(5)); },
                                     std::chrono::seconds(30)));
    endRun(RunEnd::killed);
    host->script("a.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().size(), 1u);
    const std::string landed = host->images().front().imageUri;

    startAgain();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_FALSE(recordOf(photo)->isUploaded()) << "not held back for its late copy";
    const auto holdEnds = recordOf(photo)->resendNotBefore();
    ASSERT_TRUE(holdEnds);

    process.clock.advance(kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return record && record->isUploaded();
        },
        std::chrono::seconds(10)))
        << "still held after its first asking";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_LT(process.clock.now(), *holdEnds) << "ended only with its hold";
    auto record = recordOf(photo);
    EXPECT_EQ(record->imageUri(), landed);
    EXPECT_FALSE(record->resendNotBefore());
    EXPECT_EQ(completeCopies("a.jpg"), 1) << "sent again beside its late copy";
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(countedSent(), 1) << "its own copy is not counted as sent";
}

class WatchedDuplicate : public LateCopyTest {};

TEST_F(WatchedDuplicate, AFileNeverSentWhoseCheckFindsAnotherFilesCopyIsADuplicate) {
    writeFile("first.jpg", std::string(5000, 'f'));
    start();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(countedSent(), 1);

    const auto copy = writeFile("b.jpg", std::string(5000, 'b'));
    const std::string other = "/api/v2/image/OTHER-0";
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(galleryNodeID(), standin::StandinImage{md5HexDigest(copy), "b.jpg", other, std::nullopt});
    announceChange();
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(copy);
            return record && record->isUploaded();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(completeCopies("b.jpg"), 0);
    auto record = recordOf(copy);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->imageUri(), other);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::anotherFile)
        << "another file's image taken as this file's own";
    EXPECT_EQ(countedSent(), 1) << "another file's copy counted as sent";
    EXPECT_EQ(analysedImagesOf(copy), 0u);
}

// A file whose check failed sent nothing: a start after its run ended (a
// kill) does not hold it for a late copy, and a copy its next check finds
// is another file's.
TEST_F(WatchedDuplicate, AFileWhoseCheckFailedIsNotHeldAndAnotherFilesCopyStaysADuplicate) {
    writeFile("first.jpg", std::string(5000, 'f'));
    start();
    ASSERT_TRUE(waitUntilIdle());

    const auto copy = writeFile("b.jpg", std::string(5000, 'b'));
    auto duplicates = standin::duplicatesPresetsArea(standin.server());
    duplicates->queueReplies(standin::TemplateEndpoint::imageSignature,
                             {standin::Reply::json(400, {{"Code", 400}, {"Message", "MD5 is not valid"}})});
    announceChange();
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->hasRetryTimer() && manager->runningFileCount() == 0; },
                                     std::chrono::seconds(30)));
    ASSERT_FALSE(recordOf(copy)->isUploaded());
    EXPECT_FALSE(recordOf(copy)->inFlightSince()) << "marked although its run is over";

    // Killed now; meanwhile another file's copy of it reaches the gallery.
    const std::string other = "/api/v2/image/OTHER-1";
    duplicates->addImage(galleryNodeID(), standin::StandinImage{md5HexDigest(copy), "b.jpg", other, std::nullopt});
    startAgain();
    process.clock.advance(longestLateCopyWindow() + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(copy);
            return record && record->isUploaded();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    auto record = recordOf(copy);
    EXPECT_EQ(record->imageUri(), other);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::anotherFile)
        << "another file's copy taken for its own late copy";
    EXPECT_EQ(countedSent(), 1);
    EXPECT_EQ(completeCopies("b.jpg"), 0);
}

// A file of a batch whose run was killed before its body began (its check
// still waiting for the service) sent nothing: the copy its check finds
// after the next start, sent by other means (the same photo from a phone),
// is another file's. The file's next version goes up as an image of its
// own, and the other image is never replaced.
TEST_F(WatchedDuplicate, AFileKilledBeforeItsBodyWentNeverTakesACopySentByOtherMeansAsItsOwn) {
    writeFile("first.jpg", std::string(5000, 'f'));
    start();
    ASSERT_TRUE(waitUntilIdle());

    const auto photo = writeFile("b.jpg", std::string(5000, 'b'));
    const std::string other = "/api/v2/image/PHONE-0";
    const std::string otherMd5 = md5HexDigest(photo);
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(galleryNodeID(), standin::StandinImage{otherMd5, "b.jpg", other, std::nullopt});
    const std::string checkPath = "/api/v2/user/" + std::string(kUser) + "!imagesignature";
    standin.server().setFault(checkPath, standin::Fault::holdUntilReleased());
    announceChange();
    // The held check tells nothing to the main queue: it is run while the
    // stand-in is asked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool checkHeld = false;
    while (!checkHeld && std::chrono::steady_clock::now() < deadline) {
        mainQueue().runPending();
        checkHeld = standin.server().waitForHeld(1, std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(checkHeld);

    // Killed with its check under way: nothing of the run's end is stored.
    manager.reset();
    mainQueue().runPending();
    standin.server().clearFaults();
    standin.server().releaseHeld();
    ASSERT_TRUE(mainQueue().runUntil([&] {
        return network
            ->operationsWithIdentifiers({CreateNodeOperation::kIdentifier, DetectDuplicateFileOperation::kIdentifier,
                                         FileUploadOperation::kIdentifier})
            .empty();
    }));

    startAgain();
    process.clock.advance(longestLateCopyWindow() + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            auto record = recordOf(photo);
            return record && record->isUploaded();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(recordOf(photo)->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::anotherFile)
        << "a copy sent by other means taken for the file's own";

    edit(photo, std::string(5000, 'e'), std::chrono::seconds(5));
    announceChange();
    ASSERT_TRUE(mainQueue().runUntil([&] { return completeCopies("b.jpg") == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntilIdle());

    for (const auto& upload : host->received()) {
        for (const auto& [header, value] : upload.headers) {
            EXPECT_FALSE(header == "X-Tolv-ImageUri" && value == other) << "the phone's image was replaced";
        }
    }
    const auto images = host->images();
    ASSERT_EQ(images.size(), 2u) << "the new version is not an image of its own";
    const auto edited = std::find_if(images.begin(), images.end(),
                                     [&](const auto& image) { return image.md5 == md5HexDigest(photo); });
    ASSERT_NE(edited, images.end());
    EXPECT_NE(edited->imageUri, other);
    auto record = recordOf(photo);
    EXPECT_EQ(record->imageUri(), edited->imageUri);
    EXPECT_EQ(record->imageOrigin(), AutoUploadMediaEntity::ImageOrigin::ownUpload);
}

}  // namespace
}  // namespace watched_late_copy
}  // namespace tolvane
