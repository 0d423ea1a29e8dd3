// What the source list reads on other threads: a drag's items, and the
// signed-in account's name and limits. Late answers must never overwrite
// newer ones.

#include <gtest/gtest.h>

#include <fstream>

#include "presentation/source_actions/drag_reading.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions_test_support.h"
#include "presentation/sign_in_verification.h"
#include "platform/main_queue.h"
#include "store/account/authenticated_user_manager.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Makes the test thread the main queue's thread, so main-queue callbacks run only while the test
// pumps the queue with runPending or runUntil.
class SourceReadingConcurrencyTest : public ::testing::Test {
protected:
    SourceReadingConcurrencyTest() {
        mainQueue().adoptCurrentThread();
        // Drains anything queued before this test, so earlier work cannot land during it.
        mainQueue().runPending();
    }
    // Runs work still queued when a test ends, so nothing stays posted for the next test.
    ~SourceReadingConcurrencyTest() override { mainQueue().runPending(); }
};

TEST_F(SourceReadingConcurrencyTest, OnlyTheLatestDragsItemsArrive) {
    test::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        const auto file = dir.path() / ("f" + std::to_string(i) + ".jpg");
        std::ofstream(file) << "x";
        files.push_back(file.string());
    }
    auto reading = DragReading::create();
    std::vector<int> readyFor;
    for (int drag = 0; drag < 40; ++drag) {
        // Each drag carries one more file, so its items say which it was.
        std::vector<std::string> paths(files.begin(), files.begin() + drag + 1);
        // Forty begins in a row, each superseding the one before. Only the last callback may fire,
        // even if an earlier reading finishes after it.
        reading->begin(paths, [&readyFor, drag](const DraggedItems&) { readyFor.push_back(drag); });
    }
    ASSERT_TRUE(mainQueue().runUntil([&] { return reading->items().has_value(); }));
    // A predicate that never holds makes runUntil pump the queue for the full 100 ms.
    mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(100));  // any late answer lands now
    EXPECT_EQ(readyFor, std::vector<int>{39});
    // Forty files shows the kept items are drag 39's, the only drag that carries every file.
    EXPECT_EQ(reading->items()->files.size(), 40u);

    // A begin without a callback is followed at once by end, so its reading must be dropped even
    // if it completes afterwards.
    reading->begin(files);
    reading->end();
    mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(reading->items().has_value()) << "a drag that left keeps no items";
}

TEST_F(SourceReadingConcurrencyTest, ASignOutOutdatesALoadInFlight) {
    auto provider = std::make_shared<test::AccountLimitsProvider>();
    std::mutex gate;
    std::unique_lock hold(gate);  // the load waits here until the sign-out happened
    NotificationCenter center;
    auto account = SignedInUploadAccount::create(nullptr, std::make_shared<UploadLimitsManager>(provider), center,
                                                 [&gate]() -> std::optional<std::string> {
                                                     std::lock_guard wait(gate);
                                                     return std::string("ana");
                                                 });
    // The sign-out is posted, and its main-queue work run, while the first load is still blocked,
    // so that load's answer arrives outdated.
    center.post(kUserLoggedOutNotification);
    mainQueue().runPending();
    hold.unlock();
    // After loading settles, the late "ana" must not have been applied: there is no username and
    // no file is accepted.
    ASSERT_TRUE(mainQueue().runUntil([&] { return !account->isLoading(); }));
    EXPECT_EQ(account->username(), std::nullopt);
    EXPECT_FALSE(account->acceptedFileTest()("/p/a.jpg"));

    // A new sign-in starts a fresh load whose answer is current, so this time it is applied.
    center.post(kUserLoggedInNotification);
    mainQueue().runPending();
    ASSERT_TRUE(mainQueue().runUntil([&] { return !account->isLoading() && account->username().has_value(); }));
    EXPECT_EQ(account->username(), "ana");
    EXPECT_TRUE(account->allowsRawUploading());
    // The match ignores case here: "CR2" is accepted through the account's "cr2" RAW extension.
    EXPECT_TRUE(account->acceptedFileTest()("/p/a.CR2"));
    EXPECT_FALSE(account->acceptedFileTest()("/p/a.txt"));
}

}  // namespace
}  // namespace tolvane
