// The duplicate-check operation against the stand-in service: every outcome
// the upload managers act on, the request it sends, and cancellation.

#include "api/duplicates/detect_duplicate_file_operation.h"

#include <future>
#include <mutex>
#include <system_error>

#include <gtest/gtest.h>

#include "api/model/node_basic.h"
#include "api/tq_api_manager.h"
#include "api/tq_api_stored_token.h"
#include "api/duplicates/log_flushing_test_base.h"
#include "api/api_test_credentials.h"
#include "standin/routes_duplicates_presets.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// "ana" is the user name passed to every make call in this file.
const std::string kSignaturePath = "/api/v2/user/ana!imagesignature";
// Every image added to the server uses this same digest, so the outcomes in
// AnswersFromTheAlbumsImages differ only by file name and album.
const std::string kMD5 = "0cc175b9c0f1b6a831c399e269772661";

class FixedMD5Provider final : public FileMD5Provider {
public:
    explicit FixedMD5Provider(ProviderResult<std::string> answer) : answer_(std::move(answer)) {}
    // Answers synchronously inside md5(), so the operation continues on the calling thread. calls
    // shows whether the digest was asked for at all.
    void md5(Completion completion) override {
        ++calls;
        completion(answer_);
    }
    int calls = 0;

private:
    ProviderResult<std::string> answer_;
};

// Answers when the test calls answer(), as a digest of a large file would.
class LaterMD5Provider final : public FileMD5Provider {
public:
    // answer() calls the stored completion, so it must come after md5() has been called, or an
    // empty std::function is invoked.
    void md5(Completion completion) override { pending_ = std::move(completion); }
    void answer(ProviderResult<std::string> result) { pending_(std::move(result)); }

private:
    Completion pending_;
};

class FixedNodeProvider final : public NodeProvider {
public:
    // node may be null, which the missing-album test relies on.
    explicit FixedNodeProvider(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node() const override { return node_; }

private:
    std::shared_ptr<const Node> node_;
};

// The last argument is the node's URI, "/api/v2/node/" plus the id. For "xyz" that is
// "/api/v2/node/xyz", matching the album the server's images were added under.
std::shared_ptr<const Node> albumNode(const std::string& nodeID) {
    return std::make_shared<BasicNode>(NodePrivacyLevel::private_, NodeSecurityType::none, false, "Trip", nodeID,
                                       NodeType::album, NodePrivacyLevel::private_, NodeSecurityType::none, "Trip",
                                       "https://example.invalid/Trip", "/api/v2/node/" + nodeID);
}

// Forwards to the real queue and tells the test when a reply was handed on,
// so it can wait for the first reply (one the operation may drop).
class ObservedQueue final : public TQAPIManagerProtocol {
public:
    explicit ObservedQueue(std::shared_ptr<TQAPIManager> queue) : queue_(std::move(queue)) {}
    void send(TQAPIRequestPtr request, bool priority, TQAPICompletion completion) override {
        sentWithPriority = priority;
        // The wrapper runs the operation's completion first, then hands the first response ever
        // seen to delivered. call_once matters because a second set_value on the promise would
        // throw. It captures this, so the fixture keeps observed alive past every reply.
        queue_->send(std::move(request), priority, [this, completion](const TQAPIResponsePtr& response) {
            if (completion) completion(response);
            std::call_once(firstDelivery_, [&] { delivered.set_value(response); });
        });
    }
    std::promise<TQAPIResponsePtr> delivered;
    std::optional<bool> sentWithPriority;

private:
    std::shared_ptr<TQAPIManager> queue_;
    std::once_flag firstDelivery_;
};

class DetectDuplicateFileOperationTest : public test::StandinTest {
protected:
    void SetUp() override {
        const auto token = standin.issueToken();
        // Every request is signed with the same issued token until TearDown clears the source.
        TQAPI::setStoredTokenSourceForTesting([token] { return std::optional<OAuthCredential>(token); });
        area = standin::duplicatesPresetsArea(standin.server());
        // Album "abc" exists in every test, while "nope" is never added and so stays unknown to
        // the server.
        area->addAlbum("abc");
    }
    void TearDown() override {
        TQAPI::setStoredTokenSourceForTesting(nullptr);
        // A reply handler may still hold the last reference to an operation
        // (and through it the queue); let it finish before the queue goes, so
        // the queue is never destroyed on its own executor.
        std::promise<void> drained;
        queue->send(nullptr, false, [&drained](const TQAPIResponsePtr&) { drained.set_value(); });
        // Blocks until the queue has called this completion.
        drained.get_future().wait();
        // Flushes the logger before the next test begins.
        TNLogger::shared().flush();
    }

    std::shared_ptr<DetectDuplicateFileOperation> operationFor(const std::string& filename,
                                                               const std::string& nodeID = "abc") {
        // "row-7" is the operation info that reset() must keep. The node id is given as a string,
        // which the request turns into the search scope.
        return DetectDuplicateFileOperation::make({"file-1", filename, md5Provider, "ana"}, nodeID, observed,
                                                  std::string("row-7"), RunnableConditions());
    }

    // Starts the operation and waits (bounded, for the network) until it ends.
    DetectDuplicateFileOperation::Outcome run(const std::shared_ptr<DetectDuplicateFileOperation>& operation) {
        // The promise lives on the heap and is shared with the completion block, so a block that
        // fires after a timed-out wait still has something to set.
        auto finished = std::make_shared<std::promise<void>>();
        operation->setCompletionBlock([finished] { finished->set_value(); });
        operation->start();
        EXPECT_EQ(finished->get_future().wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(operation->isFinished());
        auto result = operation->result();
        EXPECT_TRUE(result.has_value());
        // If there is no result, the EXPECT above records the failure and an empty success is
        // returned, so callers still get an Outcome.
        return result.value_or(DetectDuplicateFileOperation::Outcome::success({}));
    }

    std::shared_ptr<standin::DuplicatesPresetsArea> area;
    std::shared_ptr<TQAPIManager> queue = TQAPIManager::create(standin.sessionConfiguration());
    std::shared_ptr<ObservedQueue> observed = std::make_shared<ObservedQueue>(queue);
    // Tests in this fixture replace nothing here, so every check digests to kMD5.
    std::shared_ptr<FixedMD5Provider> md5Provider =
        std::make_shared<FixedMD5Provider>(ProviderResult<std::string>::success(kMD5));
};

TEST_F(DetectDuplicateFileOperationTest, SendsOneSignedImageSignatureRequestScopedToTheAlbum) {
    auto outcome = run(operationFor("a.jpg"));
    ASSERT_TRUE(outcome.isSuccess());
    EXPECT_FALSE(outcome.value().isDuplicate);

    const auto requests = standin.server().requests(kSignaturePath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].signatureValid);
    // _verbosity=1 is the only query parameter checked.
    EXPECT_EQ(requests[0].queryParameters()["_verbosity"], "1");
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
    // Comparing parsed JSON ignores key order and whitespace. Metadata is keyed by the file
    // identifier "file-1", and the scope is the album's URI.
    EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({
        "Metadata": {"file-1": {"MD5": "0cc175b9c0f1b6a831c399e269772661", "FileName": "a.jpg"}},
        "ExcludeNoMatches": false, "SearchScopeURI": "/api/v2/node/abc"})"));
    EXPECT_EQ(observed->sentWithPriority, false) << "duplicate checks queue behind every other call";
}

TEST_F(DetectDuplicateFileOperationTest, AnswersFromTheAlbumsImages) {
    // same.jpg has no Deleted flag. kept.jpg has a deleted copy and a live one. gone.jpg exists
    // only as deleted. elsewhere.jpg sits in another album.
    area->addImage("abc", {kMD5, "same.jpg", "/api/v2/image/SAME-0", std::nullopt});
    area->addImage("abc", {kMD5, "kept.jpg", "/api/v2/image/GONE-0", true});
    area->addImage("abc", {kMD5, "kept.jpg", "/api/v2/image/KEPT-0", false});
    area->addImage("abc", {kMD5, "gone.jpg", "/api/v2/image/GONE-1", true});
    area->addImage("other", {kMD5, "elsewhere.jpg", "/api/v2/image/ELSE-0", std::nullopt});

    struct Case {
        const char* filename;
        bool isDuplicate;
        std::optional<std::string> uri;
        std::vector<std::string> live;
    };
    // A file is a duplicate only when a non-deleted image of that name is in "abc". For kept.jpg
    // the deleted GONE-0 is passed over and KEPT-0 is answered. live lists the non-deleted
    // matches.
    for (const auto& c : {Case{"same.jpg", true, "/api/v2/image/SAME-0", {"/api/v2/image/SAME-0"}},
                          // An image marked "Deleted": false is still there.
                          Case{"kept.jpg", true, "/api/v2/image/KEPT-0", {"/api/v2/image/KEPT-0"}},
                          Case{"gone.jpg", false, std::nullopt, {}},
                          Case{"elsewhere.jpg", false, std::nullopt, {}},
                          Case{"new.jpg", false, std::nullopt, {}}}) {
        auto outcome = run(operationFor(c.filename));
        // describe() puts the unexpected error into the failure message.
        ASSERT_TRUE(outcome.isSuccess()) << c.filename << ": " << describe(outcome.error());
        EXPECT_EQ(outcome.value(), (DuplicateCheckOutcome{c.isDuplicate, c.uri, c.live})) << c.filename;
    }
}

TEST_F(DetectDuplicateFileOperationTest, ReadsTheAlbumFromTheNodeOfAnEarlierOperation) {
    area->addImage("xyz", {kMD5, "a.jpg", "/api/v2/image/A-0", std::nullopt});
    // The album comes from a node provider instead of a string id, and the info is empty
    // (std::monostate).
    auto operation = DetectDuplicateFileOperation::make({"file-1", "a.jpg", md5Provider, "ana"},
                                                        std::make_shared<FixedNodeProvider>(albumNode("xyz")),
                                                        observed, std::monostate{}, RunnableConditions());
    auto outcome = run(operation);
    ASSERT_TRUE(outcome.isSuccess());
    EXPECT_EQ(outcome.value().duplicateImageUri, "/api/v2/image/A-0");
}

TEST_F(DetectDuplicateFileOperationTest, RefusalsAndMalformedRepliesFail) {
    using standin::Reply;
    using standin::TemplateEndpoint;
    // Builds a 200 reply with the usual Code, Message and Response wrapper around the given
    // Matches value.
    auto okWithMatches = [](json matches) {
        return Reply::json(200, {{"Code", 200}, {"Message", "Ok"}, {"Response", {{"ImageSignature", {{"Matches", matches}}}}}});
    };
    // The five queued replies are used in order by the next five runs: 400 → invalidParameter, 500
    // → unknownServerError, a Response without ImageSignature → invalidResponseJSON, Matches keyed
    // by another file → assetNotFoundInResponse, and Matches as an array → invalidResponseJSON.
    area->queueReplies(TemplateEndpoint::imageSignature,
                       {Reply::json(400, {{"Code", 400}, {"Message", "MD5 is not valid"}}),
                        Reply::json(500, {{"Code", 500}, {"Message", "Internal Error"}}),
                        Reply::json(200, {{"Code", 200}, {"Response", {}}}),
                        okWithMatches({{"another-file", json::array()}}),
                        okWithMatches(json::array())});

    // The expected value's type picks the variant alternative to check, so one lambda covers
    // network errors and duplicate-check errors alike.
    auto expectFailure = [&](auto expected) {
        auto outcome = run(operationFor("a.jpg"));
        ASSERT_FALSE(outcome.isSuccess());
        using Expected = decltype(expected);
        ASSERT_TRUE(std::holds_alternative<Expected>(outcome.error())) << describe(outcome.error());
        EXPECT_EQ(std::get<Expected>(outcome.error()), expected);
    };
    expectFailure(NetworkError::invalidParameter);
    expectFailure(NetworkError::unknownServerError);
    expectFailure(TQAPI::DuplicateCheckError::invalidResponseJSON);
    expectFailure(TQAPI::DuplicateCheckError::assetNotFoundInResponse);
    expectFailure(TQAPI::DuplicateCheckError::invalidResponseJSON);

    // The stand-in's own answer for an album it does not know.
    auto unknownAlbum = run(operationFor("a.jpg", "nope"));
    ASSERT_FALSE(unknownAlbum.isSuccess());
    EXPECT_EQ(std::get<TQAPI::DuplicateCheckError>(unknownAlbum.error()), TQAPI::DuplicateCheckError::invalidSearchScope);

    // A body that cannot be parsed gives missingResponseJSON, unlike invalidResponseJSON, which is
    // used for parsed JSON of the wrong shape.
    standin.server().setFault(kSignaturePath, standin::Fault::malformedJSON());
    expectFailure(TQAPI::DuplicateCheckError::missingResponseJSON);
}

TEST_F(DetectDuplicateFileOperationTest, TransportFailuresPassThrough) {
    standin.server().setFault(kSignaturePath, standin::Fault::resetConnection());
    auto outcome = run(operationFor("a.jpg"));
    ASSERT_FALSE(outcome.isSuccess());
    ASSERT_TRUE(std::holds_alternative<TQError>(outcome.error())) << describe(outcome.error());
    // A reset connection comes back as a TQError of type sessionError and is not turned into a
    // duplicate-check error.
    EXPECT_EQ(std::get<TQError>(outcome.error()).type(), TQAPIErrorType::sessionError);
}

TEST_F(DetectDuplicateFileOperationTest, CancellingWhileQueuedFinishesAtOnceAndDropsTheReply) {
    // While paused, the request stays queued, so the operation is executing with its request built
    // but no reply.
    queue->pause();  // the request waits in the queue
    auto operation = operationFor("a.jpg");
    operation->start();
    ASSERT_TRUE(operation->isExecuting());
    ASSERT_TRUE(operation->request());

    operation->cancel();
    // The operation finishes on cancel without waiting for the queue to answer.
    EXPECT_TRUE(operation->isFinished());

    // The queue still answers the cancelled request with requestCanceled. The operation drops that
    // answer, keeps no result, and no request reaches the server.
    auto delivered = observed->delivered.get_future();
    ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
    const auto response = delivered.get();
    ASSERT_TRUE(response && response->error());
    EXPECT_EQ(response->error()->type(), TQAPIErrorType::requestCanceled);
    EXPECT_FALSE(operation->result()) << "a cancelled check has no outcome";
    EXPECT_TRUE(standin.server().requests(kSignaturePath).empty());
}

// After a finished run, reset() returns the operation to ready and clears its result, request,
// retry count and runtime, while identifier and info stay as they were.
TEST_F(DetectDuplicateFileOperationTest, ResetClearsEverythingForAnotherRun) {
    auto operation = operationFor("a.jpg");
    run(operation);
    ASSERT_TRUE(operation->result());
    operation->reset();
    EXPECT_EQ(operation->state(), OperationState::ready);
    EXPECT_FALSE(operation->result());
    EXPECT_FALSE(operation->request());
    EXPECT_EQ(operation->retryCount(), 0);
    EXPECT_EQ(operation->runtime(), std::nullopt);
    EXPECT_EQ(operation->identifier(), "DetectDuplicateFileOperation");
    EXPECT_EQ(operation->info(), OperationInfo(std::string("row-7")));
}

// Failures that end the check before anything reaches the network: a queue
// that only records what it is given is enough.
class RecordingQueue final : public TQAPIManagerProtocol {
public:
    // The completion is never called, so any check that got as far as sending would never finish
    // here.
    void send(TQAPIRequestPtr request, bool, TQAPICompletion) override { sent.push_back(std::move(request)); }
    std::vector<TQAPIRequestPtr> sent;
};

class DetectDuplicateBeforeSendingTest : public test::LogFlushingTest {
protected:
    std::shared_ptr<DetectDuplicateFileOperation> operationFor(const std::string& filename) {
        return DetectDuplicateFileOperation::make({"file-1", filename, md5Provider, "ana"}, std::string("abc"),
                                                  recorder, std::monostate{}, RunnableConditions());
    }
    DetectDuplicateFileOperation::Outcome run(const std::shared_ptr<DetectDuplicateFileOperation>& operation) {
        operation->start();  // these failures end inside start()
        EXPECT_TRUE(operation->isFinished());
        auto result = operation->result();
        EXPECT_TRUE(result.has_value());
        // Same fallback as the fixture above when no result was set.
        return result.value_or(DetectDuplicateFileOperation::Outcome::success({}));
    }

    testing::ScopedClientCredential credential;
    std::shared_ptr<RecordingQueue> recorder = std::make_shared<RecordingQueue>();
    std::shared_ptr<FixedMD5Provider> md5Provider =
        std::make_shared<FixedMD5Provider>(ProviderResult<std::string>::success(kMD5));
};

TEST_F(DetectDuplicateBeforeSendingTest, WithoutAnAlbumNodeNothingIsComputedOrSent) {
    // A null node ends the check with missingContainerNode before the digest is asked for (calls
    // stays 0) and before anything is sent.
    auto operation = DetectDuplicateFileOperation::make({"file-1", "a.jpg", md5Provider, "ana"},
                                                        std::make_shared<FixedNodeProvider>(nullptr), recorder,
                                                        std::monostate{}, RunnableConditions());
    auto outcome = run(operation);
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(std::get<DetectDuplicateFileOperationError>(outcome.error()).kind,
              DetectDuplicateFileOperationError::Kind::missingContainerNode);
    EXPECT_EQ(md5Provider->calls, 0);
    EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(DetectDuplicateBeforeSendingTest, AnMD5FailureCarriesTheProvidersError) {
    const auto unreadable = std::make_error_code(std::errc::permission_denied);
    // Replaced before operationFor reads the member, so the operation gets the failing provider.
    md5Provider = std::make_shared<FixedMD5Provider>(ProviderResult<std::string>::failure(unreadable));
    auto outcome = run(operationFor("a.jpg"));
    ASSERT_FALSE(outcome.isSuccess());
    const auto& error = std::get<DetectDuplicateFileOperationError>(outcome.error());
    EXPECT_EQ(error.kind, DetectDuplicateFileOperationError::Kind::missingMD5);
    // The provider's error_code is carried through unchanged as underlyingError.
    EXPECT_EQ(error.underlyingError, unreadable);
    EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(DetectDuplicateBeforeSendingTest, AFileNameThatIsNotUTF8CannotBeSent) {
    // Byte 0xFF never occurs in valid UTF-8, so building the request fails and start() ends with
    // requestCreationFailed.
    auto outcome = run(operationFor("bad\xff.jpg"));
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(std::get<TQAPI::DuplicateCheckError>(outcome.error()), TQAPI::DuplicateCheckError::requestCreationFailed);
}

TEST_F(DetectDuplicateBeforeSendingTest, CancellingWhileTheDigestIsComputedSendsNothing) {
    auto later = std::make_shared<LaterMD5Provider>();
    auto operation = DetectDuplicateFileOperation::make({"file-1", "a.jpg", later, "ana"}, std::string("abc"),
                                                        recorder, std::monostate{}, RunnableConditions());
    // While the digest is pending, start() leaves the operation executing.
    operation->start();
    ASSERT_TRUE(operation->isExecuting());
    operation->cancel();
    EXPECT_TRUE(operation->isFinished());
    // The digest arrives after the cancel and is ignored: nothing is sent, and the operation keeps
    // no result.
    later->answer(ProviderResult<std::string>::success(kMD5));
    EXPECT_TRUE(recorder->sent.empty());
    EXPECT_FALSE(operation->result());
}

}  // namespace
}  // namespace tolvane
