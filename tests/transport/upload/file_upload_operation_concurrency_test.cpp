// One file (or block of data) to the stand-in's upload host: what arrives,
// what the operation reports, and every way it can be cancelled.

#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "api/duplicates/image_signature_request.h"
#include "api/tq_api_manager.h"
#include "client/percent_encoding.h"
#include "core/files/md5_digest.h"
#include "core/user_agent.h"
#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "standin/routes_duplicates_presets.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "transport/upload/upload_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::CountingFileProvider;
using test::LateFileProvider;

std::string randomBytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run; each generator output is truncated to one
    // char.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Polls every 2 ms; done is checked before the deadline, so a predicate that becomes true late
// still passes on its last check.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class FileUploadOperationTest : public test::UploadStandinTest {};

TEST_F(FileUploadOperationTest, UploadsAFileToANodeAndReportsTheImage) {
    // 300 KiB of random bytes, large enough to give several progress reports.
    auto file = writeFile("local.jpg", randomBytes(300 * 1024));
    auto provider = std::make_shared<CountingFileProvider>(file);
    auto upload = fileUpload(provider, "IMG_0001.jpg");
    std::vector<double> reported;
    std::mutex reportedMutex;
    // Reports may come from the session's threads, so they are collected under a mutex.
    upload->addProgressObserver([&](double value) {
        std::lock_guard lock(reportedMutex);
        reported.push_back(value);
    });
    runToEnd(upload);

    auto result = upload->result();
    ASSERT_TRUE(result && result->isSuccess()) << (result ? result->error().description() : "no result");
    const auto& reply = result->value();
    EXPECT_EQ(reply.status, UploadResponse::Status::success);
    ASSERT_TRUE(reply.imageUri && reply.albumImageUri);
    EXPECT_TRUE(reply.imageUri->starts_with("/api/v2/image/"));
    EXPECT_TRUE(reply.albumImageUri->starts_with("/api/v2/album/abc/image/"));
    EXPECT_EQ(upload->progress(), 1.0);
    EXPECT_EQ(upload->identifier(), "FileUploadOperation");
    {
        std::lock_guard lock(reportedMutex);
        ASSERT_FALSE(reported.empty());
        // Progress must never go back and never pass 1.0.
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_LE(reported.back(), 1.0);
    }

    // The host side must have the whole body, with the same size and MD5 as the local file, at "/"
    // plus the name.
    auto received = area->lastReceived("IMG_0001.jpg");
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->complete);
    EXPECT_EQ(received->byteCount, 300u * 1024);
    EXPECT_EQ(received->md5, md5HexDigest(file));
    EXPECT_EQ(received->path, "/IMG_0001.jpg");
    // Every header of the request arrived with its value; the request the
    // session sent lists them in the protocol's order.
    auto sent = upload->uploadRequest();
    ASSERT_TRUE(sent);
    std::vector<std::string> order;
    for (const auto& [name, value] : sent->headers) {
        order.push_back(name);
        // The stand-in's HTTP library decodes %XX in header values; the
        // signature itself was checked by the upload host (a success needs it).
        if (name == "Authorization") continue;
        std::string seen;
        for (const auto& [receivedName, receivedValue] : received->headers) {
            if (receivedName == name) seen = receivedValue;
        }
        EXPECT_EQ(seen, value) << name;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"X-Tolv-FileName", "X-Tolv-Version", "X-Tolv-ResponseType",
                                               "X-Tolv-Uploader", "User-Agent", "X-Tolv-NodeUri", "Authorization"}));
    // Polled, because the file may be released only after runToEnd has returned.
    EXPECT_TRUE(eventually([&] { return provider->releases.load() >= 1; }));
}

TEST_F(FileUploadOperationTest, AnAutomaticUploadReplacingAnImageCarriesItsHeaders) {
    auto provider = std::make_shared<CountingFileProvider>(writeFile("a.jpg", "jpeg bytes"));
    // An automatic upload that replaces an image, as opposed to a manual upload to a node.
    auto upload = fileUpload(provider, "a.jpg", UploadDestination::image("/api/v2/image/OLD-0"),
                             TQAPI::UploadType::automatic);
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());
    auto received = area->lastReceived("a.jpg");
    ASSERT_TRUE(received);
    std::vector<std::string> tolvHeaders;
    for (const auto& [name, value] : received->headers) {
        if (name.starts_with("X-Tolv-")) tolvHeaders.push_back(name + "=" + value);
    }
    // Sorted, so the check ignores the order in which the headers arrived.
    std::sort(tolvHeaders.begin(), tolvHeaders.end());
    EXPECT_EQ(tolvHeaders, (std::vector<std::string>{"X-Tolv-AlbumOverflow=1", "X-Tolv-FileName=a.jpg",
                                                     "X-Tolv-ImageUri=/api/v2/image/OLD-0", "X-Tolv-ResponseType=JSON",
                                                     "X-Tolv-UploadType=Auto", "X-Tolv-Uploader=" + TQNetworking::userAgent(),
                                                     "X-Tolv-Version=v2"}));
}

TEST_F(FileUploadOperationTest, ANonASCIINameArrivesByteForByte) {
    const std::string name = "Café 北京 🌄 photo.jpg";
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(writeFile("x.jpg", "bytes")), name);
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());
    auto received = area->lastReceived(name);
    ASSERT_TRUE(received);
    // The name header arrives unchanged, while the path carries the name through
    // oauthPercentEncode.
    EXPECT_EQ(received->filename, name);
    EXPECT_EQ(received->path, "/" + oauthPercentEncode(name));
}

TEST_F(FileUploadOperationTest, ANameThatWouldInjectHeadersIsRefusedBeforeAnythingIsSent) {
    for (const std::string& name : {std::string("a.jpg\r\nX-Tolv-ImageUri: /api/v2/image/VICTIM-0"),
                                   std::string("line\nfeed.jpg"), std::string("caf\xe9.jpg")}) {
        auto upload = fileUpload(std::make_shared<CountingFileProvider>(writeFile("x.jpg", "bytes")), name);
        runToEnd(upload);
        auto result = upload->result();
        ASSERT_TRUE(result && !result->isSuccess());
        const auto* error = result->error().get<AbstractUploadOperationError>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, AbstractUploadOperationError::Kind::requestCreationFailure);
    }
    // Neither a receipt nor any PUT reached the host, so the refusal happened before any transfer.
    EXPECT_TRUE(area->received().empty());
    for (const auto& request : standin.server().requests()) EXPECT_NE(request.method, "PUT") << request.path;
}

TEST_F(FileUploadOperationTest, NoDestinationOrNoFileEndsWithItsErrorAndSendsNothing) {
    auto provider = std::make_shared<CountingFileProvider>(writeFile("x.jpg", "bytes"));
    class NoDestination final : public UploadDestinationProvider {
        std::optional<UploadDestination> uploadDestination() const override { return std::nullopt; }
    };
    // Without a destination the operation fails before it asks the provider for the file.
    auto nowhere = FileUploadOperation::make(provider, std::make_shared<NoDestination>(), "x.jpg", session, {},
                                             RunnableConditions(), TQAPI::UploadType::manual);
    runToEnd(nowhere);
    ASSERT_TRUE(nowhere->result() && !nowhere->result()->isSuccess());
    EXPECT_EQ(nowhere->result()->error().get<AbstractUploadOperationError>()->kind,
              AbstractUploadOperationError::Kind::missingUploadDestination);
    EXPECT_EQ(provider->asked.load(), 0);

    // A provider that answers with a file error ends the operation with a
    // FileUploadOperationError.
    auto broken = std::make_shared<CountingFileProvider>(std::make_error_code(std::errc::no_such_file_or_directory));
    auto missing = fileUpload(broken, "gone.jpg");
    runToEnd(missing);
    ASSERT_TRUE(missing->result() && !missing->result()->isSuccess());
    ASSERT_NE(missing->result()->error().get<FileUploadOperationError>(), nullptr);
    EXPECT_TRUE(area->received().empty());
}

TEST_F(FileUploadOperationTest, CancellingMidTransferEndsOnceWithoutResultAndReleasesTheFile) {
    auto file = writeFile("big.mov", randomBytes(4 << 20));
    // The host stops reading after 256 KiB of the 4 MiB, keeping the transfer in flight.
    area->script("big.mov", standin::UploadScript::stallAfterBytes(256 * 1024));
    auto provider = std::make_shared<CountingFileProvider>(file);
    auto upload = fileUpload(provider, "big.mov");
    std::atomic<int> completions{0};
    upload->setCompletionBlock([&] { ++completions; });
    upload->start();
    ASSERT_TRUE(area->waitForStalled(1, 10s));

    // cancel() finishes the operation synchronously and calls the completion block exactly once.
    upload->cancel();
    EXPECT_TRUE(upload->isFinished());
    EXPECT_EQ(completions.load(), 1);
    EXPECT_GE(provider->releases.load(), 1);  // released on cancel, before the task ends
    area->releaseStalled();
    // The cancelled task still completes; it releases the file again and
    // changes nothing else.
    EXPECT_TRUE(eventually([&] { return provider->releases.load() >= 2; }));
    EXPECT_EQ(completions.load(), 1);
    // A cancelled operation keeps no result, neither success nor failure.
    EXPECT_FALSE(upload->result().has_value());
    auto received = area->lastReceived("big.mov");
    EXPECT_TRUE(!received || !received->complete);
}

// The session starts the tasks it makes at once; an upload's transfer must
// still wait until the operation has stored its task where a stop finds it,
// or a stop in between would say that none of the file went while it goes.
TEST_F(FileUploadOperationTest, TheTransferWaitsUntilTheOperationHasStoredItsTask) {
    auto provider = std::make_shared<CountingFileProvider>(writeFile("w.jpg", randomBytes(64 * 1024)));
    auto upload = fileUpload(provider, "waits.jpg");
    std::vector<TaskState> statesBeforeTheStart;
    // The hook runs just before the transfer; it records the state of every task the session holds
    // at that moment.
    upload->setBeforeTransferForTesting([this, &statesBeforeTheStart] {
        for (const auto& task : session->tasks()) statesBeforeTheStart.push_back(task->state());
    });
    runToEnd(upload);
    ASSERT_EQ(statesBeforeTheStart.size(), 1u);
    // Exactly one task exists then, and it is still suspended.
    EXPECT_EQ(statesBeforeTheStart.front(), TaskState::suspended);
    EXPECT_TRUE(upload->result().has_value());
}

TEST_F(FileUploadOperationTest, ACancelBetweenTheContentAndTheTransferStartsNoTransfer) {
    auto provider = std::make_shared<CountingFileProvider>(writeFile("x.jpg", randomBytes(64 * 1024)));
    auto upload = fileUpload(provider, "late-cancel.jpg");
    std::weak_ptr<FileUploadOperation> weak = upload;
    // Captured weakly so the hook does not keep its own operation alive.
    upload->setBeforeTransferForTesting([weak] {
        if (auto operation = weak.lock()) operation->cancel();
    });
    std::atomic<int> completions{0};
    upload->setCompletionBlock([&] { ++completions; });
    upload->start();
    // Released by cancel(), then by the never-started task's end.
    ASSERT_TRUE(eventually([&] { return provider->releases.load() >= 2; }));
    EXPECT_TRUE(upload->isFinished());
    EXPECT_EQ(completions.load(), 1);
    EXPECT_FALSE(upload->result().has_value());
    EXPECT_FALSE(area->lastReceived("late-cancel.jpg").has_value());
    for (const auto& request : standin.server().requests()) EXPECT_NE(request.method, "PUT");
}

// A stopped upload says how much of its file was read for sending: only
// then can a copy still reach the service, and only a whole one can land.
// Stopped before its transfer started, or while its file was prepared, none
// went; stopped mid-file, part did; stopped after its whole small file sat in
// the connection's buffers, all of it did. Asked twice, it says the same.
TEST_F(FileUploadOperationTest, AStoppedUploadSaysHowMuchOfItsFileWent) {
    {
        SCOPED_TRACE("stopped mid-file");
        auto file = writeFile("mid.mov", randomBytes(16 << 20));
        // Stalling after one byte of 16 MiB leaves the transfer part-way through.
        area->script("mid.mov", standin::UploadScript::stallAfterBytes(1));
        auto upload = fileUpload(std::make_shared<CountingFileProvider>(file), "mid.mov");
        upload->start();
        ASSERT_TRUE(area->waitForStalled(1, 10s));
        // The second call must give the same answer as the first.
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::part);
        EXPECT_TRUE(upload->isFinished());
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::part);
        area->releaseStalled();
    }
    {
        SCOPED_TRACE("stopped after its whole file was read");
        auto file = writeFile("whole.jpg", randomBytes(16 * 1024));
        // 16 KiB fits wholly in the connection's buffers, so progress reaches 1.0 while the host
        // still stalls.
        area->script("whole.jpg", standin::UploadScript::stallAfterBytes(1));
        auto upload = fileUpload(std::make_shared<CountingFileProvider>(file), "whole.jpg");
        std::atomic<double> sent{0.0};
        upload->addProgressObserver([&sent](double progress) { sent = progress; });
        upload->start();
        ASSERT_TRUE(area->waitForStalled(1, 10s));
        ASSERT_TRUE(eventually([&] { return sent.load() >= 1.0; }));
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::whole);
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::whole);
        area->releaseStalled();
    }
    {
        SCOPED_TRACE("stopped just before its transfer started");
        auto provider = std::make_shared<CountingFileProvider>(writeFile("y.jpg", randomBytes(64 * 1024)));
        auto upload = fileUpload(provider, "before.jpg");
        std::weak_ptr<FileUploadOperation> weak = upload;
        // -1 marks that the hook never ran; the hook's answer is expected to be 0, and the later
        // call gives none.
        std::atomic<int> answer{-1};
        upload->setBeforeTransferForTesting([weak, &answer] {
            if (auto operation = weak.lock()) answer = static_cast<int>(operation->cancelAndTellHowMuchOfBodyWent());
        });
        upload->start();
        ASSERT_TRUE(eventually([&] { return provider->releases.load() >= 2; }));
        EXPECT_EQ(answer.load(), 0);
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::none);
        EXPECT_FALSE(area->lastReceived("before.jpg").has_value());
    }
    {
        SCOPED_TRACE("stopped while its file was prepared");
        auto provider = std::make_shared<LateFileProvider>(writeFile("z.jpg", "bytes"));
        auto upload = fileUpload(provider, "preparing.jpg");
        upload->start();
        // The provider has been asked for the file but has not answered, so the upload is stopped
        // during preparation.
        ASSERT_TRUE(provider->waitUntilAsked());
        EXPECT_EQ(upload->cancelAndTellHowMuchOfBodyWent(), BodyGone::none);
        provider->answer();
        EXPECT_FALSE(area->lastReceived("preparing.jpg").has_value());
    }
    // Only the two uploads stopped after their transfer began may have sent a PUT.
    for (const auto& request : standin.server().requests()) {
        if (request.method == "PUT") {
            const bool stoppedUnderWay = request.path.find("mid.mov") != std::string::npos ||
                                         request.path.find("whole.jpg") != std::string::npos;
            EXPECT_TRUE(stoppedUnderWay) << request.path;
        }
    }
}

TEST_F(FileUploadOperationTest, CancellingWhileTheFileIsPreparedSendsNothing) {
    auto provider = std::make_shared<LateFileProvider>(writeFile("x.jpg", "bytes"));
    auto upload = fileUpload(provider, "prepared.jpg");
    std::atomic<int> completions{0};
    upload->setCompletionBlock([&] { ++completions; });
    upload->start();
    ASSERT_TRUE(provider->waitUntilAsked());
    upload->cancel();
    EXPECT_TRUE(upload->isFinished());
    // The late answer must create no task and must not call the completion block a second time.
    provider->answer();
    EXPECT_EQ(completions.load(), 1);
    EXPECT_FALSE(upload->result().has_value());
    EXPECT_FALSE(upload->sessionUploadTask());
    EXPECT_FALSE(area->lastReceived("prepared.jpg").has_value());
}

TEST_F(FileUploadOperationTest, AResetOperationRunsAgain) {
    // The scripted failure code is read as UploadAPIError::noFile, a non-terminal error, with
    // progress back at 0.
    area->script("again.jpg", standin::UploadScript::failWithCode(62));
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(writeFile("x.jpg", "bytes")), "again.jpg");
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && !upload->result()->isSuccess());
    EXPECT_EQ(upload->result()->error().apiError(), UploadAPIError::noFile);
    EXPECT_FALSE(upload->result()->error().isTerminal());
    EXPECT_EQ(upload->progress(), 0.0);

    // reset() returns the operation to ready and clears its result, so the same object can run
    // again.
    upload->reset();
    EXPECT_EQ(upload->state(), OperationState::ready);
    EXPECT_FALSE(upload->result().has_value());
    // A default UploadScript lets the second run succeed; the host then holds both receipts.
    area->script("again.jpg", standin::UploadScript{});
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());
    EXPECT_EQ(area->received().size(), 2u);
}

TEST_F(FileUploadOperationTest, AFileWrittenToWhileItIsSentIsNotReportedAsUploaded) {
    auto file = writeFile("growing.mov", randomBytes(1 << 20));
    area->script("growing.mov", standin::UploadScript::stallAfterBytes(128 * 1024));
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(file), "growing.mov");
    auto finished = std::make_shared<std::promise<void>>();
    upload->setCompletionBlock([finished] { finished->set_value(); });
    upload->start();
    ASSERT_TRUE(area->waitForStalled(1, 10s));
    // Bytes are appended while the host is stalled at 128 KiB, so the file changes under the
    // transfer.
    std::ofstream(file, std::ios::binary | std::ios::app) << "appended by another program";
    area->releaseStalled();
    ASSERT_EQ(finished->get_future().wait_for(20s), std::future_status::ready);
    auto result = upload->result();
    ASSERT_TRUE(result && !result->isSuccess());
    EXPECT_FALSE(result->error().isTerminal());
    const auto* error = result->error().get<UploadError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, UploadError::Kind::network);
    // A change of the user's, not a fault of the network.
    EXPECT_TRUE(error->fileChanged);
    // The whole body never went, so bodyDelivered stays false.
    EXPECT_FALSE(error->bodyDelivered);
    EXPECT_NE(result->error().description().find("changed"), std::string::npos) << result->error().description();
}

// The file is written to once its whole body went, while the host stores
// it, and the host's reply is lost: no answer names an image, so the
// failure carries the digest of the bytes that went, which the host holds
// and the file as it is now does not.
TEST_F(FileUploadOperationTest, AFileWrittenToOnceItsBodyWentWithItsReplyLostCarriesTheDigestOfWhatWent) {
    auto file = writeFile("lost.mov", randomBytes(1 << 20));
    auto script = standin::UploadScript::storeThenStall();
    // The host stores the whole body and then drops the reply, so no answer names an image.
    script.cutReplyAfterStoring = true;
    area->script("lost.mov", script);
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(file), "lost.mov");
    auto finished = std::make_shared<std::promise<void>>();
    upload->setCompletionBlock([finished] { finished->set_value(); });
    upload->start();
    ASSERT_TRUE(area->waitForStalled(1, 10s));
    std::ofstream(file, std::ios::binary | std::ios::app) << "appended by another program";
    area->releaseStalled();
    ASSERT_EQ(finished->get_future().wait_for(20s), std::future_status::ready);
    auto result = upload->result();
    ASSERT_TRUE(result && !result->isSuccess());
    const auto* error = result->error().get<UploadError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->fileChanged);
    EXPECT_FALSE(error->storedImageUri);
    const auto received = area->lastReceived("lost.mov");
    ASSERT_TRUE(received && received->complete);
    ASSERT_TRUE(error->sentFileMD5);
    // The digest must match what the host stored and differ from the file as it is now.
    EXPECT_EQ(*error->sentFileMD5, received->md5);
    EXPECT_NE(*error->sentFileMD5, md5HexDigest(file));
}

TEST_F(FileUploadOperationTest, DataUploadsAreManualAndArriveWhole) {
    std::string bytes = randomBytes(10000);
    // An upload of in-memory bytes to a node, with no file provider involved.
    auto upload = DataUploadOperation::make(
        std::make_shared<InMemoryDataProvider>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
        std::make_shared<FixedUploadDestination>(UploadDestination::node("/api/v2/node/abc")), "data.bin", session, {},
        RunnableConditions());
    EXPECT_EQ(upload->identifier(), "DataUploadOperation");
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());
    auto received = area->lastReceived("data.bin");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->byteCount, bytes.size());
    // The bytes are written to a file only so md5HexDigest can give the digest to compare.
    auto copy = writeFile("data-copy.bin", bytes);
    EXPECT_EQ(received->md5, md5HexDigest(copy));
    // A data upload carries neither the upload-type header nor the overflow header.
    for (const auto& [name, value] : received->headers) {
        EXPECT_NE(name, "X-Tolv-UploadType");
        EXPECT_NE(name, "X-Tolv-AlbumOverflow");
    }
}

TEST_F(FileUploadOperationTest, TheDuplicateCheckFindsWhatWasUploaded) {
    auto file = writeFile("dup.jpg", randomBytes(2048));
    standin::duplicatesPresetsArea(standin.server())->addAlbum("abc");
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(file), "dup.jpg");
    runToEnd(upload);
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());

    auto queue = TQAPIManager::create(standin.sessionConfiguration());
    std::promise<DuplicateCheckResult> answer;
    // The check is sent with the MD5 of the file just uploaded.
    TQAPI::checkForDuplicate({"file-1", "dup.jpg", md5HexDigest(file), "ana", "/api/v2/node/abc"}, *queue,
                             [&](const DuplicateCheckResult& result) { answer.set_value(result); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(result.isSuccess());
    EXPECT_TRUE(result.value().isDuplicate);
    // The duplicate it finds is the image the upload reported.
    EXPECT_EQ(result.value().duplicateImageUri, upload->result()->value().imageUri);
}

TEST_F(FileUploadOperationTest, TheSchedulerRunsAnUploadAndHearsOfItsEnd) {
    mainQueue().adoptCurrentThread();
    NetworkManager manager(std::make_shared<ManualNetworkReachability>(ReachabilityConnection::wifi),
                           std::make_shared<ApplicationPowerManager>());
    auto upload = fileUpload(std::make_shared<CountingFileProvider>(writeFile("x.jpg", "bytes")), "scheduled.jpg");
    auto finished = std::make_shared<std::promise<void>>();
    upload->setCompletionBlock([finished] { finished->set_value(); });
    // The operation runs through NetworkManager rather than through runToEnd.
    manager.addOperation(upload);
    ASSERT_EQ(finished->get_future().wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(upload->result() && upload->result()->isSuccess());
    // A finished operation no longer appears among the manager's operations.
    EXPECT_TRUE(manager.operationsWithIdentifier("FileUploadOperation").empty());
    // The notices on the main queue hold the operation (and so the session).
    mainQueue().runUntil([&] { return mainQueue().pendingCount() == 0; }, 5s);
}

}  // namespace
}  // namespace tolvane
