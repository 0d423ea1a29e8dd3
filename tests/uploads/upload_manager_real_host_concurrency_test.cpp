// The upload manager with the transport's own file upload against the
// stand-in's upload host: what reaches the host, where it is aimed, the
// message a refused file keeps, and how many requests and rows a drain has
// under way at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/duplicates/detect_duplicate_file_operation.h"
#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "platform/clock.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "transport/upload/file_upload_operation.h"
#include "uploads/file_upload_maker.h"
#include "uploads/in_flight.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using Strategy = UploadEntity::DuplicateUploadStrategy;

class UploadManagerRealHostTest : public test::UploadManagerTest {
protected:
    static constexpr const char* kNodeUri = "/api/v2/node/N1";

    void SetUp() override {
        UploadManagerTest::SetUp();
        // The gallery's uri is its node's, as the host keeps uploads per node.
        gallery->setUri(kNodeUri);
        store->mainContext()->save();
        // The transport's upload in place of the test maker: replacing the
        // "__default__" entries drops the store and the scheduler too.
        auto session = std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true);
        container.registerDependency(std::shared_ptr<ManualUploadOperationMaker>(std::make_shared<FileUploadMaker>(session)),
                                     "__default__", true);
        container.registerDependency(store);
        container.registerDependency(network);
        host = standin::uploadArea(standin.server());
    }

    QueueUploadsOutcome queueHere(std::vector<FileMediaAssetRef> assets) {
        std::optional<QueueUploadsOutcome> outcome;
        manager->queueUploads(std::move(assets), UploadDestinationWrapper::entity(gallery->objectID(), kNodeUri),
                              [&](const QueueUploadsOutcome& result) { outcome = result; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QueueUploadsOutcome{});
    }

    std::int16_t statusHere(const std::filesystem::path& file) {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
        auto rows = store->mainContext()->fetch<UploadEntity>(request);
        return rows.empty() ? std::int16_t{-100} : rows.front()->rawStatus();
    }

    std::shared_ptr<standin::UploadArea> host;
};

TEST_F(UploadManagerRealHostTest, FilesReachTheHostOnceAndComeBackAsDuplicates) {
    const auto file = writeFile("real.jpg", std::string(300 * 1024, 'r'));
    const auto digest = md5HexDigest(file);
    const auto before = std::filesystem::last_write_time(file);
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 4);
    auto received = host->lastReceived("real.jpg");
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->complete);
    EXPECT_EQ(received->md5, digest);
    EXPECT_EQ(received->byteCount, std::filesystem::file_size(file));
    EXPECT_EQ(md5HexDigest(file), digest);  // the user's file is untouched
    EXPECT_EQ(std::filesystem::last_write_time(file), before);

    // Queued again, the service already has it: a duplicate, no second copy.
    queueHere({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 7);
    EXPECT_EQ(host->received().size(), 1u);

    // Replacing it sends the file over the existing image.
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    manager->resolveDuplicates(store->mainContext()->fetch<UploadEntity>(request), Strategy::replaceOriginal);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 4);
    const auto received2 = host->received();
    ASSERT_EQ(received2.size(), 2u);
    std::optional<std::string> replaced;
    for (const auto& [name, value] : received2.back().headers) {
        if (asciiLowercased(name) == "x-tolv-imageuri") replaced = value;
    }
    EXPECT_TRUE(replaced && !replaced->empty());

    // A file the host refuses keeps the service's message.
    const auto big = writeFile("big.jpg", "pretend this is big");
    host->script("big.jpg", standin::UploadScript::failWithCode(66));
    queueHere({asset(big)});
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(big), 5);
}

// The host stores the file, then its reply breaks off: the row is in error,
// but its text says the outcome is unknown, and a retry finds the file: its
// own copy, so the row reads uploaded, sent once.
TEST_F(UploadManagerRealHostTest, ReplyCutShortAfterTheHostStoredTheFileLeavesTheOutcomeUnknown) {
    const auto file = writeFile("cut.jpg", std::string(64 * 1024, 'c'));
    host->script("cut.jpg", standin::UploadScript::storeThenCutReply());
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusHere(file), 5);
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->errorMessage(), localized("upload_outcome_unknown"));
    EXPECT_NE(localized("upload_outcome_unknown"), "upload_outcome_unknown");  // the text exists

    host->script("cut.jpg", standin::UploadScript{});
    manager->retryUpload(rows.front());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 4);
    EXPECT_EQ(host->received().size(), 1u);
}

// The host read the whole file and the connection broke before any answer
// (a proxy's reply limit, a carrier dropping the line): its copy may still
// be crossing. The row fails, held; the person's Retry waits, asking at
// growing intervals, and sends nothing while the copy may still come. Once
// the copy crossed, the next asking finds it: uploaded, with that image.
TEST_F(UploadManagerRealHostTest, ARetryAfterTheAnswerBrokeOffWaitsForTheCopyAndNeverSendsItAgain) {
    ManualClock clock;
    setCurrentClock(&clock);
    // The manager goes before the clock: the row's hold keeps a timer on it.
    struct Restore {
        std::shared_ptr<UploadManager>& manager;
        ~Restore() {
            manager.reset();
            setCurrentClock(nullptr);
        }
    } restore{manager};
    const auto file = writeFile("broke.jpg", std::string(64 * 1024, 'b'));
    host->script("broke.jpg", standin::UploadScript::resetConnection());
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusHere(file), 5);
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->errorMessage(), localized("upload_outcome_unknown"));
    EXPECT_TRUE(rows.front()->resendNotBefore());
    ASSERT_EQ(host->received().size(), 1u);

    host->script("broke.jpg", standin::UploadScript{});
    ASSERT_TRUE(manager->retryUpload(rows.front()));
    const auto checks = [&] {
        int count = 0;
        for (const auto& seen : standin.server().requests()) count += seen.path.find("!imagesignature") != std::string::npos;
        return count;
    };
    // Asked at its first interval: the copy has not crossed yet.
    const int before = checks();
    clock.advance(kFirstHeldCheck);
    ASSERT_TRUE(mainQueue().runUntil([&] { return checks() > before; }, std::chrono::seconds(20)));
    mainQueue().runPending();
    EXPECT_EQ(statusHere(file), 0);
    EXPECT_EQ(host->received().size(), 1u) << "sent again while its copy may still cross";

    // The copy crosses; the next asking finds it.
    standin::duplicatesPresetsArea(standin.server())
        ->addImage("N1", standin::StandinImage{md5HexDigest(file), "broke.jpg", "/api/v2/image/LATE-0", std::nullopt});
    clock.advance(2 * kFirstHeldCheck);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 4);
    EXPECT_EQ(host->received().size(), 1u);
    EXPECT_EQ(rows.front()->albumImageUri(), "/api/v2/image/LATE-0");
}

// Another program writes to the file while it is sent: the transfer ends
// before the body's last bytes go, so the host stores nothing of a file that
// is not the file as it is now. The row says the file changed, not that the
// service could not be reached.
TEST_F(UploadManagerRealHostTest, AFileRewrittenWhileItIsSentSaysItChangedNotThatTheNetworkFailed) {
    // Far larger than the connection's buffers: the host stops reading
    // while most of it is still to be read out.
    const auto file = writeFile("rewritten.jpg", std::string(20'000'000, 'w'));
    host->script("rewritten.jpg", standin::UploadScript::stallAfterBytes(64 * 1024));
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(20)); },
                                     std::chrono::seconds(20)));
    std::ofstream(file, std::ios::binary | std::ios::app) << "appended by another program";
    host->releaseStalled();
    ASSERT_TRUE(waitUntilIdle());
    // The host records the upload once it sees its connection end.
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->lastReceived("rewritten.jpg").has_value(); },
                                     std::chrono::seconds(20)));
    auto received = host->lastReceived("rewritten.jpg");
    EXPECT_FALSE(received->complete) << "the host got a whole body of a file that changed";
    EXPECT_TRUE(host->images().empty()) << "the host stored a file that changed while it went";
    ASSERT_EQ(statusHere(file), 5);
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    // Its end withheld, nothing was stored: the row says so.
    EXPECT_EQ(rows.front()->errorMessage(), localized("upload_file_changed_not_stored"));
    EXPECT_NE(rows.front()->errorMessage(), localized("upload_service_unreachable"));
    EXPECT_NE(localized("upload_file_changed_not_stored"), "upload_file_changed_not_stored");  // the text exists
}

// A copy into the chosen file resumes while the file is still being read
// out for its send (far larger than the connection's buffers; the host
// stops reading partway): the body's end is withheld, the host stores no
// part of the file, and the row says the file changed. Retry sends the
// whole file: one image at the service, holding the file as it is now.
TEST_F(UploadManagerRealHostTest, AFileThatGrowsWhileItIsSentEndsAsOneWholeImageOnceRetried) {
    const std::string first(20'000'000, 'g');
    const auto file = writeFile("growing.jpg", first);
    const auto firstSize = std::filesystem::file_size(file);
    host->script("growing.jpg", standin::UploadScript::stallAfterBytes(1'000'000));
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(20)); },
                                     std::chrono::seconds(30)));
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(20'000'000, 'h');
    host->script("growing.jpg", standin::UploadScript{});
    host->releaseStalled();
    ASSERT_TRUE(waitUntilIdle(std::chrono::seconds(60)));
    ASSERT_EQ(statusHere(file), 5);
    ASSERT_TRUE(host->images().empty()) << "the host stored the part that went, " << firstSize << " bytes";
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->errorMessage(), localized("upload_file_changed_not_stored"));
    // Nothing of it can land: a copy its retry's check finds is not its own.
    EXPECT_FALSE(rows.front()->inFlightSince()) << "the row is still marked as if its body had gone";

    manager->retryUpload(rows.front());
    ASSERT_TRUE(waitUntilIdle(std::chrono::seconds(60)));
    EXPECT_EQ(statusHere(file), 4);
    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the whole file went up beside the part sent earlier";
    EXPECT_EQ(images.front().md5, md5HexDigest(file)) << "the service holds only part of the file";
    EXPECT_EQ(images.front().byteCount, std::filesystem::file_size(file));
}

// The copy resumes once the whole first part went, while the host stores
// it, and the host's reply is lost, so no answer names that image. The
// retry asks the duplicate check by the digest of the bytes that went,
// finds the image and sends the whole file over it: one image at the
// service, holding the file as it is now.
TEST_F(UploadManagerRealHostTest, AFileThatGrowsOnceItsBodyWentWithItsReplyLostEndsAsOneWholeImageOnceRetried) {
    const auto file = writeFile("lost.jpg", std::string(256 * 1024, 'l'));
    const auto firstSize = std::filesystem::file_size(file);
    auto script = standin::UploadScript::storeThenStall();
    script.cutReplyAfterStoring = true;
    host->script("lost.jpg", script);
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(20)); },
                                     std::chrono::seconds(20)));
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(100 * 1024, 'm');
    host->releaseStalled();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(statusHere(file), 5);
    ASSERT_EQ(host->images().size(), 1u);
    EXPECT_EQ(host->images().front().byteCount, firstSize) << "the host should hold the part that went";
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->errorMessage(), localized("upload_file_changed"));

    host->script("lost.jpg", standin::UploadScript{});
    manager->retryUpload(rows.front());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusHere(file), 4);
    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the whole file went up beside the part whose reply was lost";
    EXPECT_EQ(images.front().md5, md5HexDigest(file)) << "the service holds only part of the file";
    EXPECT_EQ(images.front().byteCount, std::filesystem::file_size(file));
    EXPECT_EQ(images.front().versions, 2);
}

// The service is promised at most four requests of one user at once (a
// duplicate check takes one of the four slots as an upload does) and the
// queue at most five rows uploading or preparing. A drain of 50 files whose
// uploads each take a while at the host keeps every slot busy: the stand-in
// counts the user's requests under way, and every turn of the main queue
// counts the rows in flight as the pump does.
TEST_F(UploadManagerRealHostTest, ADrainNeverAsksMoreThanFourAtOnceNorStartsMoreThanFiveRows) {
    constexpr std::size_t kFiles = 50;
    std::vector<FileMediaAssetRef> assets;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = "drain" + std::to_string(i) + ".jpg";
        files.push_back(writeFile(name, std::string(8 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i)));
        assets.push_back(asset(files.back()));
        host->script(name, standin::UploadScript::slow(std::chrono::milliseconds(40)));
    }
    makeManager();
    EXPECT_EQ(queueHere(assets).rowsQueued, kFiles);
    std::size_t mostRowsInFlight = 0;
    auto rowsInFlight = [&] {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereIn(UploadEntity::Attribute::rawStatus, {StoredValue(std::int64_t{1}), StoredValue(std::int64_t{11})});
        return store->mainContext()->count(request);
    };
    ASSERT_TRUE(mainQueue().runUntil(
        [&] {
            mostRowsInFlight = std::max(mostRowsInFlight, rowsInFlight());
            return host->received().size() == kFiles && rowsInFlight() == 0;
        },
        std::chrono::seconds(120)))
        << host->received().size() << " received";
    ASSERT_TRUE(waitUntilIdle(std::chrono::seconds(30)));
    for (const auto& file : files) EXPECT_EQ(statusHere(file), 4) << file;
    EXPECT_EQ(host->received().size(), kFiles);
    EXPECT_EQ(mostRowsInFlight, 5u);
    EXPECT_LE(standin.server().mostRequestsAtOnce(token.key), 4u);
    EXPECT_GE(host->uploadsAtOnce().most, 2u);  // the drain did run uploads side by side
}

// Runs on a clock the test moves, as the next start after a kill waits out
// its holds.
class UploadManagerKilledRealHostTest : public UploadManagerRealHostTest {
protected:
    void SetUp() override {
        UploadManagerRealHostTest::SetUp();
        setCurrentClock(&clock);
    }
    void TearDown() override {
        host->releaseStalled();
        UploadManagerRealHostTest::TearDown();
        setCurrentClock(nullptr);
    }

    // The program is killed: nothing of the run's end reaches the store.
    // The host's stalled reply goes then, to no one.
    void kill() {
        manager.reset();
        mainQueue().runPending();
        host->releaseStalled();
        ASSERT_TRUE(mainQueue().runUntil(
            [&] {
                return network
                    ->operationsWithIdentifiers({DetectDuplicateFileOperation::kIdentifier, FileUploadOperation::kIdentifier})
                    .empty();
            },
            std::chrono::seconds(20)));
    }

    ManualClock clock;
};

// The file is written to once its whole body went, while the host stores
// it, and the program is killed before the reply comes: the host keeps the
// version that went. The next start holds the row; after the hold the file
// as it is now replaces that image in place: one image, whole, never the
// new version beside the old.
TEST_F(UploadManagerKilledRealHostTest, AFileWrittenToOnceItsBodyWentReplacesTheLateImageOfTheVersionThatWent) {
    const auto file = writeFile("edited.jpg", std::string(64 * 1024, 'e'));
    host->script("edited.jpg", standin::UploadScript::storeThenStall());
    makeManager();
    queueHere({asset(file)});
    ASSERT_TRUE(mainQueue().runUntil([&] { return host->waitForStalled(1, std::chrono::milliseconds(20)); },
                                     std::chrono::seconds(20)));
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(32 * 1024, 'f');
    kill();
    host->script("edited.jpg", standin::UploadScript{});
    ASSERT_EQ(host->images().size(), 1u);
    const auto late = host->images().front();
    ASSERT_NE(late.md5, md5HexDigest(file)) << "the host holds the new version already";

    makeManager();
    mainQueue().runPending();
    FetchRequest request(UploadEntity::entityDescription());
    request.whereText(UploadEntity::Attribute::uniqueIdentifier, UploadEntity::uniqueIdentifierFor(file, kNodeUri));
    auto rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows.front()->resendNotBefore()) << "not held back for its late copy";
    clock.advance(longestLateCopyHold() + std::chrono::seconds(1));
    ASSERT_TRUE(mainQueue().runUntil(
        [&] { return statusHere(file) == 4 && manager->runningRowCount() == 0 && !manager->hasActiveUploads(); },
        std::chrono::seconds(20)))
        << "status " << statusHere(file);

    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the new version went up beside the image of the version that went";
    EXPECT_EQ(images.front().imageUri, late.imageUri);
    EXPECT_EQ(images.front().md5, md5HexDigest(file));
    EXPECT_EQ(images.front().byteCount, std::filesystem::file_size(file));
    EXPECT_EQ(images.front().versions, 2) << "not replaced in place";
    rows = store->mainContext()->fetch<UploadEntity>(request);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows.front()->inFlightSince());
    EXPECT_FALSE(rows.front()->changedSendMD5());
    EXPECT_FALSE(rows.front()->resendNotBefore());
}

}  // namespace
}  // namespace tolvane
