// An "Upload anyway" paused once the upload host had taken the whole file,
// through the transport's own upload against the stand-in's host: the host
// stores the copy only later, so the row's choice is set aside and its
// check, made before the copy lands, puts it back under Duplicates. Once
// the copy has landed, the row's next check tells it from the image the
// choice went beside: it is the row's own upload, and a second "Upload
// anyway" sends nothing more.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "uploads/file_upload_maker.h"
#include "uploads/in_flight.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Strategy = UploadEntity::DuplicateUploadStrategy;

// The host stores a body this long after it took it whole: long enough for
// the pause and the check after the row's hold, short for a test.
constexpr auto kStoreDelay = 5s;

class UploadChoiceOwnCopyTest : public test::UploadManagerTest {
protected:
    static constexpr const char* kNodeUri = "/api/v2/node/N1";

    void SetUp() override {
        UploadManagerTest::SetUp();
        setCurrentClock(&clock);
        // The gallery's uri is its node's, as the host keeps uploads per node.
        gallery->setUri(kNodeUri);
        store->mainContext()->save();
        auto session = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>(session)),
                                     "__default__", true);
        container.registerDependency(store);
        container.registerDependency(network);
        host = standin::uploadArea(standin.server());
    }
    void TearDown() override {
        host->releaseStalled();
        UploadManagerTest::TearDown();
        setCurrentClock(nullptr);
    }

    void queueHere(const std::filesystem::path& file) {
        std::optional<QueueUploadsOutcome> outcome;
        manager->queueUploads({asset(file)}, UploadDestinationWrapper::entity(gallery->objectID(), kNodeUri),
                              [&](const QueueUploadsOutcome& result) { outcome = result; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
    }

    std::shared_ptr<UploadEntity> rowHere(const std::filesystem::path& file) {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
        auto rows = store->mainContext()->fetch<UploadEntity>(request);
        return rows.empty() ? nullptr : rows.front();
    }

    int copiesAtTheHost(const std::string& digest) const {
        int copies = 0;
        for (const auto& upload : host->received()) copies += upload.complete && upload.md5 == digest;
        return copies;
    }

    // Runs the main queue until `done`, or the limit passed.
    static bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            mainQueue().runUntil([] { return false; }, 10ms);
        }
        return true;
    }

    ManualClock clock;
    std::shared_ptr<standin::UploadArea> host;
};

TEST_F(UploadChoiceOwnCopyTest, ASecondUploadAnywayAfterItsCopyLandedSendsNoThirdCopy) {
    const auto file = writeFile("anyway.jpg", std::string(20'000, 'a'));
    const auto digest = md5HexDigest(file);
    const std::string first = "/api/v2/image/FIRST-0";
    standin::duplicatesPresetsArea(standin.server())->addImage(kNodeID, {digest, "anyway.jpg", first, std::nullopt});
    makeManager();
    queueHere(file);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(rowHere(file)->rawStatus(), 7);

    // "Upload anyway"; the host takes the whole file and holds its answer.
    host->script("anyway.jpg", standin::UploadScript::slow(kStoreDelay));
    manager->resolveDuplicates({rowHere(file)}, Strategy::allowDuplicate);
    ASSERT_TRUE(runUntil([&] { return copiesAtTheHost(digest) == 1; }, 20s));
    manager->setPause(UploadPause::userRequested());
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
    EXPECT_EQ(rowHere(file)->rawDuplicateStrategy(), 0);

    // Its hold over, its check finds only the first image: back under
    // Duplicates, saying that the whole file went.
    manager->setPause(std::nullopt);
    clock.advance(longestLateCopyHold());
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(host->images().empty()) << "the copy landed before the check; a longer store delay is needed";
    EXPECT_EQ(rowHere(file)->rawStatus(), 7);
    EXPECT_EQ(manager->displayStatus(*rowHere(file)).message, uploadChoiceWholeSentDescription());

    // The copy lands; the person chooses "Upload anyway" again.
    ASSERT_TRUE(runUntil([&] { return host->images().size() == 1; }, 30s));
    const std::string own = host->images().front().imageUri;
    manager->resolveDuplicates({rowHere(file)}, Strategy::allowDuplicate);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(copiesAtTheHost(digest), 1);
    EXPECT_EQ(host->images().size(), 1u);
    EXPECT_EQ(rowHere(file)->rawStatus(), 4);
    EXPECT_EQ(rowHere(file)->albumImageUri(), own);
    EXPECT_EQ(manager->displayStatus(*rowHere(file)).kind, UploadStatus::Kind::completed);
}

// The same photo in two folders, both sent with "Upload anyway" beside the
// gallery's image of it, both refused by the service once. Retried one after
// the other, the second's check finds the first's new image too: it is
// another row's, and the second row's file goes beside it as asked.
TEST_F(UploadChoiceOwnCopyTest, TwoUploadAnywaysOfOnePhotoRefusedOnceMakeTwoImagesWhenRetried) {
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    const auto first = writeFile("one/same.jpg", std::string(20'000, 's'));
    const auto second = writeFile("two/same.jpg", std::string(20'000, 's'));
    const auto digest = md5HexDigest(first);
    ASSERT_EQ(md5HexDigest(second), digest);
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, {digest, "same.jpg", "/api/v2/image/EARLIER-0", std::nullopt});
    makeManager();
    queueHere(first);
    queueHere(second);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(rowHere(first)->rawStatus(), 7);
    ASSERT_EQ(rowHere(second)->rawStatus(), 7);

    // "Upload anyway" for both; the service refuses each send once.
    host->script("same.jpg", standin::UploadScript::failWithCode(5));
    manager->resolveDuplicates({rowHere(first), rowHere(second)}, Strategy::allowDuplicate);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(rowHere(first)->rawStatus(), 5);
    ASSERT_EQ(rowHere(second)->rawStatus(), 5);
    ASSERT_TRUE(host->images().empty());

    // Retried one after the other, the service taking them now.
    host->script("same.jpg", standin::UploadScript{});
    ASSERT_TRUE(manager->retryUpload(rowHere(first)));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(rowHere(first)->rawStatus(), 4);
    ASSERT_TRUE(manager->retryUpload(rowHere(second)));
    ASSERT_TRUE(waitUntilIdle());

    const auto images = host->images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(rowHere(second)->rawStatus(), 4);
    // Each row names the image its own send made (the album's address of
    // it ends in the image's key).
    const auto key = [](const std::string& uri) { return uri.substr(uri.rfind('/')); };
    EXPECT_EQ(key(rowHere(first)->albumImageUri().value_or("/")), key(images[0].imageUri));
    EXPECT_EQ(key(rowHere(second)->albumImageUri().value_or("/")), key(images[1].imageUri));
}

// An "Upload anyway" paused before its whole file went keeps its choice and
// made no image. Meanwhile the same photo from another folder is sent with
// "Upload anyway" too. Once the first row's hold is over, its check finds
// that row's new image beside the earlier one: another row's, so its own
// file goes as asked.
TEST_F(UploadChoiceOwnCopyTest, AnUploadAnywayPausedMidFileTakesNoOtherRowsImageAsItsOwn) {
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "two");
    const std::string content(4'000'000, 'p');
    const auto first = writeFile("one/same.jpg", content);
    const auto second = writeFile("two/same.jpg", content);
    const auto digest = md5HexDigest(first);
    standin::duplicatesPresetsArea(standin.server())
        ->addImage(kNodeID, {digest, "same.jpg", "/api/v2/image/EARLIER-0", std::nullopt});
    makeManager();
    queueHere(first);
    queueHere(second);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(rowHere(first)->rawStatus(), 7);
    ASSERT_EQ(rowHere(second)->rawStatus(), 7);

    // The first goes; the host stops reading partway, and the person pauses.
    host->script("same.jpg", standin::UploadScript::stallAfterBytes(100'000));
    manager->resolveDuplicates({rowHere(first)}, Strategy::allowDuplicate);
    ASSERT_TRUE(runUntil([&] { return host->waitForStalled(1, 0ms); }, 20s));
    manager->setPause(UploadPause::userRequested());
    ASSERT_TRUE(mainQueue().runUntil([&] { return manager->runningRowCount() == 0; }, 20s));
    host->dropStalled();
    ASSERT_EQ(rowHere(first)->rawDuplicateStrategy(), static_cast<int>(Strategy::allowDuplicate))
        << "only part of the file went: the choice stands";

    // The second goes whole while the first is held.
    host->script("same.jpg", standin::UploadScript{});
    manager->setPause(std::nullopt);
    manager->resolveDuplicates({rowHere(second)}, Strategy::allowDuplicate);
    ASSERT_TRUE(runUntil([&] { return rowHere(second)->rawStatus() == 4; }, 30s));
    ASSERT_EQ(host->images().size(), 1u);

    clock.advance(longestLateCopyHold());
    ASSERT_TRUE(runUntil([&] { return rowHere(first)->rawStatus() == 4 && manager->runningRowCount() == 0; }, 30s));
    const auto images = host->images();
    ASSERT_EQ(images.size(), 2u) << "the first row took the second's image as its own";
    const auto key = [](const std::string& uri) { return uri.substr(uri.rfind('/')); };
    EXPECT_EQ(key(rowHere(first)->albumImageUri().value_or("/")), key(images[1].imageUri));
}

}  // namespace
}  // namespace tolvane
