// A duplicate check that the scheduler resets (to run it again) must not be
// decided by what its earlier run left behind: the reply of the request it
// cancelled, or a digest that arrives late.

#include "api/duplicates/detect_duplicate_file_operation.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/duplicates/log_flushing_test_base.h"

namespace tolvane {
namespace {

const std::string kMD5 = "0cc175b9c0f1b6a831c399e269772661";

// Keeps every request and its completion; the test decides when and how
// each is answered.
class HoldingQueue final : public TQAPIManagerProtocol {
public:
    void send(TQAPIRequestPtr request, bool, TQAPICompletion completion) override {
        sent.push_back({std::move(request), std::move(completion)});
    }
    struct Sent {
        TQAPIRequestPtr request;
        TQAPICompletion completion;
    };
    std::vector<Sent> sent;
};

class LaterMD5Provider final : public FileMD5Provider {
public:
    void md5(Completion completion) override { pending.push_back(std::move(completion)); }
    std::vector<Completion> pending;
};

TQAPIResponsePtr notADuplicateReply() {
    const std::string body =
        R"({"Code": 200, "Message": "Ok", "Response": {"ImageSignature": {"Matches": {"file-1": []}}}})";
    return std::make_shared<const TQAPIResponse>(HTTPURLResponse{}, body, std::nullopt);
}

class DetectDuplicateResetTest : public test::LogFlushingTest {
protected:
    std::shared_ptr<DetectDuplicateFileOperation> operationWith(std::shared_ptr<FileMD5Provider> provider) {
        return DetectDuplicateFileOperation::make({"file-1", "a.jpg", std::move(provider), "ana"}, std::string("abc"),
                                                  queue, std::monostate{}, RunnableConditions());
    }

    testing::ScopedClientCredential credential;
    std::shared_ptr<HoldingQueue> queue = std::make_shared<HoldingQueue>();
};

TEST_F(DetectDuplicateResetTest, TheCancelledRequestsReplyDoesNotDecideTheNextRun) {
    auto digest = std::make_shared<LaterMD5Provider>();
    auto operation = operationWith(digest);
    operation->start();
    digest->pending.at(0)(ProviderResult<std::string>::success(kMD5));
    ASSERT_EQ(queue->sent.size(), 1u);

    operation->reset();
    // The queue answers the cancelled request, as it always does.
    queue->sent[0].completion(TQAPIResponse::failure(TQAPIErrorType::requestCanceled));
    EXPECT_EQ(operation->state(), OperationState::ready);
    EXPECT_FALSE(operation->result()) << "the earlier run's cancellation is no outcome of this one";

    operation->start();
    ASSERT_EQ(digest->pending.size(), 2u);
    digest->pending[1](ProviderResult<std::string>::success(kMD5));
    ASSERT_EQ(queue->sent.size(), 2u);
    queue->sent[1].completion(notADuplicateReply());
    ASSERT_TRUE(operation->result());
    ASSERT_TRUE(operation->result()->isSuccess());
    EXPECT_FALSE(operation->result()->value().isDuplicate);
    EXPECT_TRUE(operation->isFinished());
}

TEST_F(DetectDuplicateResetTest, ADigestOfTheEarlierRunSendsNothing) {
    auto digest = std::make_shared<LaterMD5Provider>();
    auto operation = operationWith(digest);
    operation->start();
    operation->reset();

    digest->pending.at(0)(ProviderResult<std::string>::success(kMD5));
    EXPECT_TRUE(queue->sent.empty());
    EXPECT_EQ(operation->state(), OperationState::ready);
    EXPECT_FALSE(operation->result());
}

}  // namespace
}  // namespace tolvane
