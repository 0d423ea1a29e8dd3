// The metadata upload with a recorder the test answers: what it sends, what
// it ends with, and that it always ends, once.

#include <gtest/gtest.h>

#include <fstream>

#include "analysis/fake_engines.h"
#include "analysis/ml_metadata_upload_operation.h"
#include "analysis/ml_operation_error.h"
#include "support/temp_dir.h"
#include "transport/operation/network_error.h"

namespace tolvane {
namespace {

// Holds back each upload's completion until the test calls answer. The test can then inspect the
// operation while it waits and choose the reply.
class ScriptedRecorder final : public MLEntryRecorder {
public:
    struct Upload {
        std::string key;
        std::string data;
    };
    // Entries are kept in call order, so tests compare the whole list at once.
    void recordEntry(const std::string& assetIdentifier, const std::string& imageURI) override {
        std::lock_guard lock(mutex);
        recorded.emplace_back(assetIdentifier, imageURI);
    }
    // Stores the key, the bytes and the completion, then returns without replying; the operation
    // stays executing until answer runs.
    void upload(const std::string& imageKey, const std::string& data,
                std::function<void(const MLUploadResult&)> completion) override {
        std::lock_guard lock(mutex);
        uploads.push_back({imageKey, data});
        completions.push_back(std::move(completion));
    }
    // Completions are moved out under the lock and run after it is released. A completion that
    // records an entry calls recordEntry, which takes this same std::mutex, and locking it again
    // on one thread would deadlock. The swap also means each stored completion runs at most once.
    void answer(const MLUploadResult& outcome) {
        std::vector<std::function<void(const MLUploadResult&)>> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(completions);
        }
        for (auto& completion : pending) completion(outcome);
    }

    // Guards the three vectors below.
    std::mutex mutex;
    std::vector<Upload> uploads;
    std::vector<std::function<void(const MLUploadResult&)>> completions;
    std::vector<std::pair<std::string, std::string>> recorded;
};

// A reply carrying an unaccepted HTTP status; the tests expect 500 to surface as
// NetworkError::unknownServerError.
MLUploadResult refused(long long code) {
    MLUploadFailure failure;
    failure.kind = MLUploadFailure::Kind::invalidResponseCode;
    failure.statusCode = code;
    return MLUploadResult::failure(failure);
}

class MetadataUploadOperationTest : public ::testing::Test {
protected:
    // Placeholder bytes; the file only has to exist when the analysis captures it.
    void SetUp() override { std::ofstream(dir / "a.jpg") << "jpeg"; }

    // Labels only, so no geocoder is given. The analysis is started here on this thread and has
    // ended before the upload is made.
    std::shared_ptr<MLOperation> finishedAnalysis() {
        auto analysis = MLOperation::make(AnalysedFile::capture(dir / "a.jpg"), {RecognitionType::objectRecognition},
                                          {analyzer, nullptr});
        analysis->start();
        return analysis;
    }

    // The image key is the last path segment of uri, "Key-0" for the default. "row-1" is the
    // identifier later passed to recordEntry.
    std::shared_ptr<MLMetadataUploadOperation> makeUpload(std::shared_ptr<MLOperation> analysis,
                                                          std::string uri = "/api/v2/image/Key-0") {
        auto operation = MLMetadataUploadOperation::make(std::move(analysis), std::move(uri), "row-1", recorder,
                                                         MLMetadataUploadOperation::defaultConditions(),
                                                         OperationInfo{std::string("MachineLearningManager")});
        operation->setCompletionBlock([this] { ++completions; });
        return operation;
    }

    // Returns an empty error_code when there is no result or when it succeeded, so comparing with
    // an error enum fails in those cases too.
    static std::error_code failureOf(const MLMetadataUploadOperation& operation) {
        auto result = operation.result();
        return result && result->isFailure() ? result->error() : std::error_code{};
    }

    test::TempDir dir;
    std::shared_ptr<test::FakeAnalyzer> analyzer = std::make_shared<test::FakeAnalyzer>();
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    std::atomic<int> completions{0};
};

TEST_F(MetadataUploadOperationTest, TheDefaultConditionsAskForGoodWiFiAndPower) {
    const auto& conditions = MLMetadataUploadOperation::defaultConditions();
    EXPECT_EQ(conditions.allowedNetworkTypes, std::vector<NetworkType>{NetworkType::wifi});
    EXPECT_EQ(conditions.allowedNetworkHealth, std::vector<NetworkHealth>{NetworkHealth::good});
    EXPECT_FALSE(conditions.allowedOnLowPowerMode);
    EXPECT_EQ(conditions.allowedChargingStates,
              (std::vector<ChargingState>{ChargingState::discharging, ChargingState::charging, ChargingState::full}));
    EXPECT_DOUBLE_EQ(conditions.minimumBatteryThreshold, 0.2);
}

TEST_F(MetadataUploadOperationTest, ARecordIsSentUnderTheImageKeyAndRecordedOnceAccepted) {
    auto upload = makeUpload(finishedAnalysis());
    // Whoever waits for the end (a quit, the scheduler) finds it recorded.
    std::size_t recordedAtTheEnd = 0;
    // Replaces the counting block and reads the recorder under its lock, so the entry must already
    // be recorded when the completion runs.
    upload->setCompletionBlock([this, &recordedAtTheEnd] {
        std::lock_guard lock(recorder->mutex);
        recordedAtTheEnd = recorder->recorded.size();
        ++completions;
    });
    EXPECT_EQ(upload->identifier(), "MLMetadataUploadOperation");
    upload->start();
    // The upload is sent synchronously during start. An analysis with no findings gives the
    // platform-only record, and the operation keeps those bytes.
    ASSERT_EQ(recorder->uploads.size(), 1u);
    EXPECT_EQ(recorder->uploads[0].key, "Key-0");
    EXPECT_EQ(recorder->uploads[0].data, R"({"Platform":"iOS"})");
    EXPECT_EQ(upload->uploadData(), R"({"Platform":"iOS"})");
    EXPECT_TRUE(upload->isExecuting());
    EXPECT_TRUE(recorder->recorded.empty());

    // Only an accepted reply records the entry.
    recorder->answer(MLUploadResult::success(true));
    EXPECT_TRUE(upload->isFinished());
    ASSERT_TRUE(upload->result() && upload->result()->isSuccess());
    EXPECT_EQ(recorder->recorded, (std::vector<std::pair<std::string, std::string>>{{"row-1", "/api/v2/image/Key-0"}}));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(recordedAtTheEnd, 1u) << "the operation finished before its entry was recorded";
}

// A refused upload keeps its bytes, so a new operation can resend them unchanged.
TEST_F(MetadataUploadOperationTest, ARefusedUploadKeepsTheBytesForAFollowUp) {
    auto upload = makeUpload(finishedAnalysis());
    upload->start();
    recorder->answer(refused(500));
    EXPECT_EQ(failureOf(*upload), NetworkError::unknownServerError);
    EXPECT_EQ(upload->uploadData(), R"({"Platform":"iOS"})");
    EXPECT_TRUE(recorder->recorded.empty());

    // The follow-up sends the same bytes under the same key, without analysis.
    auto followUp = makeUpload(nullptr);
    // With no analysis, the bytes given through setUploadData are what gets sent.
    followUp->setUploadData(upload->uploadData());
    followUp->start();
    ASSERT_EQ(recorder->uploads.size(), 2u);
    EXPECT_EQ(recorder->uploads[1].key, "Key-0");
    EXPECT_EQ(recorder->uploads[1].data, recorder->uploads[0].data);
}

// noImage makes the analysis fail with imageCreationFailed. The upload ends with that same error,
// sends nothing and holds no bytes.
TEST_F(MetadataUploadOperationTest, AFailedAnalysisPassesItsErrorOnAndNothingIsSent) {
    analyzer->setPerformError({vision::PerformFailure::noImage, "truncated"});
    auto upload = makeUpload(finishedAnalysis());
    upload->start();
    EXPECT_TRUE(upload->isFinished());
    EXPECT_EQ(failureOf(*upload), MLOperationError::imageCreationFailed);
    EXPECT_TRUE(recorder->uploads.empty());
    EXPECT_FALSE(upload->uploadData());
}

// With neither an analysis nor bytes, the operation still finishes, exactly once, with
// dependencyError.
TEST_F(MetadataUploadOperationTest, NeitherResultNorBytesStillEnds) {
    auto upload = makeUpload(nullptr);
    upload->start();
    EXPECT_TRUE(upload->isFinished());
    EXPECT_EQ(failureOf(*upload), NetworkError::dependencyError);
    EXPECT_TRUE(recorder->uploads.empty());
    EXPECT_EQ(completions.load(), 1);
}

// The key is checked before anything is sent: a space, a query, a dot segment or an empty address
// each end with invalidParameter.
TEST_F(MetadataUploadOperationTest, AnAddressThatIsNoImageKeySendsNothing) {
    for (const char* uri : {"/api/v2/image/a b", "/api/v2/image/x?y=1", "/api/v2/image/..", ""}) {
        auto upload = makeUpload(finishedAnalysis(), uri);
        upload->start();
        EXPECT_TRUE(upload->isFinished()) << uri;
        EXPECT_EQ(failureOf(*upload), NetworkError::invalidParameter) << uri;
    }
    EXPECT_TRUE(recorder->uploads.empty());
}

// Runs once with each kind of late reply. cancel finishes the operation at once with no result.
// The reply that comes afterwards sets no result, records no entry and adds no second completion.
TEST_F(MetadataUploadOperationTest, ACancelUnderWayEndsAtOnceAndALateReplyIsDropped) {
    for (auto late : {MLUploadResult::success(true), refused(500)}) {
        completions = 0;
        recorder->recorded.clear();
        auto upload = makeUpload(finishedAnalysis());
        upload->start();
        ASSERT_TRUE(upload->isExecuting());
        upload->cancel();
        EXPECT_TRUE(upload->isFinished());
        EXPECT_FALSE(upload->result());
        recorder->answer(late);
        EXPECT_FALSE(upload->result());
        EXPECT_TRUE(recorder->recorded.empty());
        EXPECT_EQ(completions.load(), 1);
    }
}

// The analysis is cancelled before it starts, so it ends with no result. The upload is still ready
// to run, and it ends without a result and without sending.
TEST_F(MetadataUploadOperationTest, AnUploadOfACancelledAnalysisEndsWithoutSending) {
    auto analysis = MLOperation::make(AnalysedFile::capture(dir / "a.jpg"), {RecognitionType::objectRecognition},
                                      {analyzer, nullptr});
    auto upload = makeUpload(analysis);
    analysis->cancel();
    analysis->start();
    ASSERT_TRUE(upload->isReady());
    upload->start();
    EXPECT_TRUE(upload->isFinished());
    EXPECT_FALSE(upload->result());
    EXPECT_TRUE(recorder->uploads.empty());
}

// reset returns the operation to ready and clears its result, retry count and runtime. The reply
// for the earlier run, answered afterwards, must not set a result or record an entry.
TEST_F(MetadataUploadOperationTest, ResetForgetsTheRunAndItsLateReply) {
    auto upload = makeUpload(finishedAnalysis());
    upload->start();
    upload->reset();
    EXPECT_EQ(upload->state(), OperationState::ready);
    EXPECT_FALSE(upload->result());
    EXPECT_EQ(upload->retryCount(), 0);
    EXPECT_FALSE(upload->runtime());
    recorder->answer(MLUploadResult::success(true));  // the forgotten run's reply
    EXPECT_FALSE(upload->result());
    EXPECT_TRUE(recorder->recorded.empty());
}

}  // namespace
}  // namespace tolvane
