// The in-process background session against the stand-in's upload host:
// tasks, the delegate's reports, the task table's rules, and the queueing
// operation that makes the tasks.

#include <gtest/gtest.h>

#include "core/string_helpers.h"
#include "transport/background/background_upload_session_manager.h"
#include "transport/background/queue_background_upload_operation.h"
#include "transport/upload/upload_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Every report is recorded under one mutex, so a test must hold it while reading progress or
// completions; done wakes waitForCompletions after each completion.
class RecordingDelegate final : public BackgroundUploadSessionDelegate {
public:
    void sessionUploadDidProgress(BackgroundUploadSessionManager&, const std::string& identifier, std::int64_t sent,
                                  std::int64_t total) override {
        std::lock_guard lock(mutex);
        progress.emplace_back(identifier, sent, total);
    }
    void sessionUploadDidComplete(BackgroundUploadSessionManager&, const std::string& identifier,
                                  const UploadResponse& response) override {
        std::lock_guard lock(mutex);
        completions.emplace_back(identifier, response);
        done.notify_all();
    }
    // Counts all completions, so a loop passing 1, 2, 3 in turn waits for the next one each time;
    // returns false after 20 seconds.
    bool waitForCompletions(std::size_t count) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 20s, [&] { return completions.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> progress;
    std::vector<std::pair<std::string, UploadResponse>> completions;
};

class BackgroundSessionTest : public test::UploadStandinTest {
protected:
    // The manager is built only after the base setup and released before the base teardown, so it
    // lives entirely inside what the base fixture provides.
    void SetUp() override {
        UploadStandinTest::SetUp();
        manager = BackgroundUploadSessionManager::make(delegate, makeBackgroundSessionConfiguration("test.uploading"));
    }
    void TearDown() override {
        manager.reset();
        UploadStandinTest::TearDown();
    }

    // std::get throws if makeUploadRequest returned its other alternative, so a request that
    // cannot be built fails the test at once.
    static URLRequest requestFor(const std::string& filename, const std::string& album = "/api/v2/album/BG") {
        auto built = TQAPI::makeUploadRequest(UploadDestination::album(album, true), filename, TQAPI::UploadType::manual);
        return std::get<URLRequest>(built);
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<BackgroundUploadSessionManager> manager;
};

TEST_F(BackgroundSessionTest, AnUploadReportsProgressAndItsDecodedReplyUnderItsIdentifier) {
    // A body of 400 × 1024 = 409600 bytes, the total that every progress report must carry.
    auto file = writeFile("a.bin", std::string(400 * 1024, 'a'));
    auto task = manager->uploadTask(requestFor("a.jpg"), file, "upload-a");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->taskDescription(), "upload-a");
    EXPECT_TRUE(manager->hasUploadTask("upload-a"));
    EXPECT_FALSE(manager->hasUploadTask("upload-b"));
    EXPECT_EQ(manager->uploadTaskCount(), 1u);
    EXPECT_EQ(task->state(), TaskState::suspended);  // the caller starts it
    task->resume();
    // The wait takes the delegate's lock itself, so the test takes it only afterwards to read the
    // records.
    ASSERT_TRUE(delegate->waitForCompletions(1));
    std::lock_guard lock(delegate->mutex);
    const auto& [identifier, reply] = delegate->completions[0];
    EXPECT_EQ(identifier, "upload-a");
    EXPECT_EQ(reply.status, UploadResponse::Status::success);
    ASSERT_TRUE(reply.albumImageUri);
    // The reply is decoded: its image URI lies under the album the request named.
    EXPECT_TRUE(reply.albumImageUri->starts_with("/api/v2/album/BG/image/"));
    ASSERT_FALSE(delegate->progress.empty());
    std::int64_t last = 0;
    // Reported progress never goes backwards and ends at the full 409600 bytes.
    for (const auto& [progressIdentifier, sent, total] : delegate->progress) {
        EXPECT_EQ(progressIdentifier, "upload-a");
        EXPECT_EQ(total, 400 * 1024);
        EXPECT_GE(sent, last);
        last = sent;
    }
    EXPECT_EQ(last, 400 * 1024);
    EXPECT_EQ(manager->uploadTaskCount(), 0u);  // the entry goes with the task's end
    EXPECT_FALSE(manager->hasUploadTask("upload-a"));
}

TEST_F(BackgroundSessionTest, TheHostsFailuresReachTheDelegateDecoded) {
    struct Case {
        std::string filename;
        standin::UploadScript script;
        UploadResponse::Status status;
    };
    // Each case has its own filename, which is both the server's script key and the task
    // identifier, so one file on disk serves all three.
    const std::vector<Case> cases{
        {"big.jpg", standin::UploadScript::failWithCode(66), UploadResponse::Status::terminalError},
        {"reset.jpg", standin::UploadScript::resetConnection(), UploadResponse::Status::retriableError},
        {"odd.jpg", standin::UploadScript::body("<html>not json</html>"), UploadResponse::Status::retriableError},
    };
    auto file = writeFile("f.bin", "bytes");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].filename);
        area->script(cases[i].filename, cases[i].script);
        manager->uploadTask(requestFor(cases[i].filename), file, cases[i].filename)->resume();
        // Completions accumulate across cases: case i waits for i + 1 in total and checks entry i.
        ASSERT_TRUE(delegate->waitForCompletions(i + 1));
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->completions[i].first, cases[i].filename);
        EXPECT_EQ(delegate->completions[i].second.status, cases[i].status);
    }
}

TEST_F(BackgroundSessionTest, TaskTableRules) {
    auto file = writeFile("t.bin", "bytes");
    auto request = requestFor("t.jpg");
    // "one" is never resumed, so it is still in the table when the equal request "two" arrives.
    auto first = manager->uploadTask(request, file, "one");
    // An equal request is refused; another one for the same file is not.
    try {
        manager->uploadTask(request, file, "two");
        ADD_FAILURE() << "an equal request was accepted";
    } catch (const BackgroundUploadSessionException& error) {
        EXPECT_EQ(error.error(), BackgroundUploadSessionErrors::uploadAlreadyExist);
    }
    // Only the album differs from "one", and that is enough for the request not to count as equal.
    EXPECT_TRUE(manager->uploadTask(requestFor("t.jpg", "/api/v2/album/OTHER"), file, "three"));
    // A missing file is refused before any comparison, even for an equal request.
    try {
        manager->uploadTask(request, files / "missing.bin", "four");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const BackgroundUploadSessionException& error) {
        EXPECT_EQ(error.error(), BackgroundUploadSessionErrors::fileDoesNotExist);
    }
    // The table holds "one" and "three"; the refused "two" and "four" added nothing.
    EXPECT_EQ(manager->uploadTaskCount(), 2u);
    // Cancelling by identifier reaches only that task; its end still reports.
    manager->cancelUploadTasks("one");
    ASSERT_TRUE(delegate->waitForCompletions(1));
    {
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->completions[0].first, "one");
        EXPECT_EQ(delegate->completions[0].second.status, UploadResponse::Status::cancelled);
    }
    EXPECT_TRUE(manager->hasUploadTask("three"));
    EXPECT_FALSE(manager->hasUploadTask("one"));
}

TEST(UploadThroughputLine, SmallTransfersAndRates) {
    struct Case {
        TransferMetrics metrics;
        std::string expected;
    };
    // In the second case 1000000 bytes over 2.10 − 0.10 = 2.00 seconds make 500000 bytes a second,
    // or 4000000 bits; the first takes no time at all and is only reported, not rated.
    const std::vector<Case> cases{
        {{0.10, 0.10, 500}, "Task ID: 7: " + byteCountFormatted(500, true) +
                                " transferred in < 1 second (will not count towards average throughput) "
                                "(isCellular: false)"},
        {{0.10, 2.10, 1000000}, "Task ID: 7: Finished. Upload rate = 4000000 bps / " +
                                    byteCountFormatted(500000, false) +
                                    "/second (1000000 total bytes) (isCellular: false) Elapsed time: 2.00 secs."},
        // Far beyond what the bit rate's 32 bits hold: written at the bound.
        {{0.0, 0.000001, 5000000000}, "Task ID: 7: Finished. Upload rate = 2147483647 bps / " +
                                          byteCountFormatted(5000000000000000, false) +
                                          "/second (5000000000 total bytes) (isCellular: false) Elapsed time: 0.00 "
                                          "secs."},
    };
    // In the third case 5000000000 bytes in one microsecond make 5 × 10^15 bytes a second, which
    // the byte-rate part still prints in full.
    for (const auto& c : cases) EXPECT_EQ(uploadThroughputLine(7, c.metrics, false), c.expected);
}

// The queueing operation.

struct NoDestination final : UploadDestinationProvider {
    // With no destination the operation fails before asking for its file, as FailuresBeforeATask
    // checks through a counting provider.
    std::optional<UploadDestination> uploadDestination() const override { return std::nullopt; }
};

class QueueOperationTest : public BackgroundSessionTest {
protected:
    // Every operation built here names the file "op.jpg" and the upload identifier "op-1"; passing
    // std::nullopt as the destination selects NoDestination.
    std::shared_ptr<QueueBackgroundUploadOperation> operation(
        std::shared_ptr<FileURLProvider> provider,
        std::optional<UploadDestination> destination = UploadDestination::album("/api/v2/album/OP", true)) {
        std::shared_ptr<UploadDestinationProvider> destinations;
        if (destination) {
            destinations = std::make_shared<FixedUploadDestination>(*destination);
        } else {
            destinations = std::make_shared<NoDestination>();
        }
        return QueueBackgroundUploadOperation::make(std::move(provider), destinations, "op.jpg", manager, "op-1",
                                                    OperationInfo{std::string("tag")},
                                                    RunnableConditions::defaultConditions(), TQAPI::UploadType::manual);
    }
    // Starts the operation here; returns how often its completion block ran.
    static int run(const std::shared_ptr<QueueBackgroundUploadOperation>& op,
                   const std::function<void()>& meanwhile = {}) {
        // The counter is shared with the completion block, so it stays valid however long the
        // operation keeps the block.
        auto calls = std::make_shared<std::atomic<int>>(0);
        op->setCompletionBlock([calls] { ++*calls; });
        // start runs on this thread, and the operation must be finished once start and meanwhile
        // return, even while its task may still be uploading.
        op->start();
        if (meanwhile) meanwhile();
        EXPECT_TRUE(op->isFinished());
        return calls->load();
    }
};

TEST_F(QueueOperationTest, MakesAStartedTaskUnderTheUploadIdentifierAndFinishesAtOnce) {
    auto op = operation(std::make_shared<PlainFileURLProvider>(writeFile("op.bin", "content")));
    // The operation's identifier is its class name, while the task carries the upload identifier
    // "op-1".
    EXPECT_EQ(op->identifier(), "QueueBackgroundUploadOperation");
    EXPECT_EQ(run(op), 1);
    auto result = op->result();
    ASSERT_TRUE(result && result->isSuccess());
    EXPECT_EQ(result->value()->taskDescription(), "op-1");
    EXPECT_NE(result->value()->state(), TaskState::suspended);  // resumed
    // The server's record of "op.jpg" is checked only after the task's completion has arrived.
    ASSERT_TRUE(delegate->waitForCompletions(1));
    EXPECT_TRUE(area->lastReceived("op.jpg"));
}

TEST_F(QueueOperationTest, FailuresBeforeATask) {
    auto counting = std::make_shared<test::CountingFileProvider>(writeFile("x.bin", "x"));
    // Checks run in order: destination first, then the file, then the session; each failing kind
    // is recorded in the result with its underlying error.
    auto noDestination = operation(counting, std::nullopt);
    run(noDestination);
    ASSERT_TRUE(noDestination->result() && noDestination->result()->isFailure());
    EXPECT_EQ(noDestination->result()->error().kind, QueueBackgroundUploadError::Kind::missingUploadDestination);
    EXPECT_EQ(counting->asked.load(), 0);  // the file was never asked for

    // The provider answers with an I/O error, which comes back as missingUploadFile carrying that
    // error code.
    auto failing = operation(std::make_shared<test::CountingFileProvider>(std::make_error_code(std::errc::io_error)));
    run(failing);
    ASSERT_TRUE(failing->result() && failing->result()->isFailure());
    EXPECT_EQ(failing->result()->error().kind, QueueBackgroundUploadError::Kind::missingUploadFile);
    EXPECT_EQ(failing->result()->error().fileError, std::errc::io_error);

    // The provider hands over a path with no file behind it, so the session's fileDoesNotExist
    // refusal becomes failedToCreateUploadTask.
    auto gone = operation(std::make_shared<PlainFileURLProvider>(files / "gone.bin"));
    run(gone);
    ASSERT_TRUE(gone->result() && gone->result()->isFailure());
    EXPECT_EQ(gone->result()->error().kind, QueueBackgroundUploadError::Kind::failedToCreateUploadTask);
    EXPECT_EQ(gone->result()->error().sessionError, BackgroundUploadSessionErrors::fileDoesNotExist);

    // An empty album path gives invalidParameter, and none of the four failures left a task in the
    // table.
    auto badAlbum = operation(std::make_shared<PlainFileURLProvider>(writeFile("y.bin", "y")),
                              UploadDestination::album("", true));
    run(badAlbum);
    ASSERT_TRUE(badAlbum->result() && badAlbum->result()->isFailure());
    EXPECT_EQ(badAlbum->result()->error().kind, QueueBackgroundUploadError::Kind::invalidParameter);
    EXPECT_EQ(manager->uploadTaskCount(), 0u);
}

TEST_F(QueueOperationTest, CancelledWhileWaitingForItsFileItMakesNoTaskAndFinishesOnce) {
    auto late = std::make_shared<test::LateFileProvider>(writeFile("late.bin", "late"));
    auto op = operation(late);
    // The callback waits until the operation has asked for its file, so the cancel lands while it
    // waits, and the answer arriving afterwards must change nothing.
    const int calls = run(op, [&] {
        ASSERT_TRUE(late->waitUntilAsked());
        op->cancel();
        late->answer();  // the file arrives after the cancel
    });
    EXPECT_EQ(calls, 1);
    // There is no result at all, not even a failure, and no task was created.
    EXPECT_FALSE(op->result());
    EXPECT_FALSE(op->sessionUploadTask());
    EXPECT_EQ(manager->uploadTaskCount(), 0u);
    EXPECT_FALSE(manager->hasUploadTask("op-1"));
}

TEST_F(QueueOperationTest, ResetCancelsTheTaskAndMakesTheOperationReadyAgain) {
    // The server stalls before accepting any byte of op.jpg, so the task is still running when
    // reset is called.
    area->script("op.jpg", standin::UploadScript::stallAfterBytes(0));
    auto op = operation(std::make_shared<PlainFileURLProvider>(writeFile("r.bin", std::string(100000, 'r'))));
    run(op);
    ASSERT_TRUE(op->result() && op->result()->isSuccess());
    // reset cancels the running task, clears the result and the task, and leaves the operation
    // ready to start again; the cancelled task still reports to the delegate.
    op->reset();
    EXPECT_FALSE(op->result());
    EXPECT_FALSE(op->sessionUploadTask());
    EXPECT_TRUE(op->isReady());
    ASSERT_TRUE(delegate->waitForCompletions(1));
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->completions[0].second.status, UploadResponse::Status::cancelled);
}

}  // namespace
}  // namespace tolvane
