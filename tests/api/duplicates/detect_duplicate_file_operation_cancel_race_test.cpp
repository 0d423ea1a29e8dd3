// A duplicate check cancelled while it is being started (after start() has
// looked at the cancel flag, before the operation is executing) must still
// finish: the network scheduler holds a slot until it does, and the upload
// that depends on it waits for it.

#include "api/duplicates/detect_duplicate_file_operation.h"

#include <gtest/gtest.h>

#include "api/api_test_credentials.h"
#include "api/duplicates/log_flushing_test_base.h"

namespace tolvane {
namespace {

const std::string kMD5 = "0cc175b9c0f1b6a831c399e269772661";

class ImmediateMD5Provider final : public FileMD5Provider {
public:
    void md5(Completion completion) override { completion(ProviderResult<std::string>::success(kMD5)); }
};

// Answers every request at once, as a queue whose reply was quick would.
class AnsweringQueue final : public TQAPIManagerProtocol {
public:
    void send(TQAPIRequestPtr, bool, TQAPICompletion completion) override {
        ++sent;
        completion(TQAPIResponse::failure(TQAPIErrorType::requestCanceled));
    }
    int sent = 0;
};

class DetectDuplicateCancelRaceTest : public test::LogFlushingTest {
protected:
    testing::ScopedClientCredential credential;
    std::shared_ptr<AnsweringQueue> queue = std::make_shared<AnsweringQueue>();
};

TEST_F(DetectDuplicateCancelRaceTest, ACancelWhileStartingStillFinishesWithoutAnOutcome) {
    auto operation = DetectDuplicateFileOperation::make({"file-1", "a.jpg", std::make_shared<ImmediateMD5Provider>(), "ana"},
                                                        std::string("abc"), queue, std::monostate{},
                                                        RunnableConditions());
    std::weak_ptr<DetectDuplicateFileOperation> weak = operation;
    // The hook runs inside start() exactly in that window.
    operation->setBeforeStartingMainBlock([weak] {
        if (auto self = weak.lock()) self->cancel();
    });
    operation->start();

    EXPECT_TRUE(operation->isCancelled());
    EXPECT_TRUE(operation->isFinished()) << "a cancelled check must not stay executing";
    EXPECT_FALSE(operation->result());
    EXPECT_EQ(queue->sent, 0);
}

}  // namespace
}  // namespace tolvane
