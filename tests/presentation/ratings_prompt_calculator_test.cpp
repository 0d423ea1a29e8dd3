/*
 * Tests RatingsPromptCalculator, which keeps engagement counters and rating-prompt state in a
 * shared UserDefaults. increment stores each EngagementEvent under its own RatingsCounterType_
 * key, an uploadCompleted notification carrying an upload row can set hasSuccessfulUploadsKey, and
 * a logged-out notification removes the counters and prompt keys. The tests post on the fixture's
 * own NotificationCenter and read the defaults straight after each post.
 */
#include "presentation/ratings_prompt_calculator.h"

#include <gtest/gtest.h>

#include "store/account/authenticated_user_manager.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/hand_run_executor.h"
#include "support/temp_dir.h"
#include "platform/main_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace {

class RatingsPromptCalculatorTest : public ::testing::Test {
protected:
    // The store's main context is used from the test thread, so that thread is made the main
    // queue's thread first.
    void SetUp() override { mainQueue().adoptCurrentThread(); }

    // Declared first on purpose: members are built in declaration order, and defaults and store
    // both use this directory's path.
    test::TempDir dir;
    NotificationCenter center;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir.path() / "group.json");
    RatingsPromptCalculator calculator{defaults, center};
    std::shared_ptr<DataManager> store = DataManager::open(dir.path() / "store.sqlite");

    // Inserts an UploadEntity with the given raw status into the main context without saving, then
    // posts uploadCompleted with the row wrapped in std::any under UploadNotificationKey::upload.
    void postUpload(std::int16_t status) {
        auto context = store->mainContext();
        auto row = context->insertNew<UploadEntity>();
        row->setRawStatus(status);
        center.post(UploadNotification::uploadCompleted, nullptr,
                    {{UploadNotificationKey::upload, std::any(row)}});
    }
};

TEST_F(RatingsPromptCalculatorTest, CountsEachEventUnderItsOwnKey) {
    calculator.increment(RatingsPromptCalculator::EngagementEvent::queueUploads);
    calculator.increment(RatingsPromptCalculator::EngagementEvent::queueUploads);
    EXPECT_EQ(defaults->integer("RatingsCounterType_queueUploads"), 2);
    EXPECT_FALSE(defaults->contains("RatingsCounterType_launchApp"));
    EXPECT_FALSE(defaults->contains("RatingsCounterType_addAutoUploadFolder"));
}

// The counts change as uploads are queued on the main thread: the file is
// written behind it, never while it waits.
TEST_F(RatingsPromptCalculatorTest, CountsAreWrittenOffTheCountingThread) {
    // HandRunExecutor holds the file writes until runAll, so the exists check before it shows that
    // counting did not write the file itself.
    auto writer = std::make_shared<test::HandRunExecutor>();
    const auto file = dir.path() / "counted.json";
    auto counted = std::make_shared<UserDefaults>(file, writer);
    RatingsPromptCalculator counting(counted, center);
    counting.increment(RatingsPromptCalculator::EngagementEvent::queueUploads);
    postUpload(4);
    EXPECT_FALSE(std::filesystem::exists(file));
    writer->runAll();
    const UserDefaults reopened(file);
    EXPECT_EQ(reopened.integer("RatingsCounterType_queueUploads"), 1);
    EXPECT_TRUE(reopened.boolValue(RatingsPromptCalculator::hasSuccessfulUploadsKey));
}

TEST_F(RatingsPromptCalculatorTest, OnlyASuccessfulUploadSetsTheFlagAndSignOutClearsEverything) {
    // Neither a post without user information nor an upload with status 5 may set the flag.
    center.post(UploadNotification::uploadCompleted);  // no user information
    postUpload(5);                                     // error
    EXPECT_FALSE(defaults->contains(RatingsPromptCalculator::hasSuccessfulUploadsKey));
    postUpload(4);
    EXPECT_TRUE(defaults->boolValue(RatingsPromptCalculator::hasSuccessfulUploadsKey));
    // Once set, the flag survives a later failed upload.
    postUpload(5);
    EXPECT_TRUE(defaults->boolValue(RatingsPromptCalculator::hasSuccessfulUploadsKey));

    calculator.increment(RatingsPromptCalculator::EngagementEvent::launchApp);
    defaults->set(RatingsPromptCalculator::lastPromptKey, 1);
    defaults->set(RatingsPromptCalculator::lastRatedVersionKey, "1.0");
    // Sign-out must remove the keys entirely, not just reset them to false or zero.
    center.post(kUserLoggedOutNotification);
    for (const char* key : {"RatingsCounterType_launchApp", RatingsPromptCalculator::hasSuccessfulUploadsKey,
                            RatingsPromptCalculator::lastPromptKey, RatingsPromptCalculator::lastRatedVersionKey}) {
        EXPECT_FALSE(defaults->contains(key)) << key;
    }
}

}  // namespace
}  // namespace tolvane
