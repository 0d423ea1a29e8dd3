// A sign-out that lands between the refresh's last look at who is signed in
// and its save: the save sees it inside its transaction and stores nothing
// of the signed-out account's tree.
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "account_refresh_fixture.h"
#include "core/logging/log_system.h"
#include "store/account/site_fetcher.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using test::AccountRefreshTest;

TEST_F(AccountRefreshTest, ASignOutJustBeforeTheSaveStoresNothingOfTheSignedOutAccount) {
    const std::string trips = area->addNode(rootUri, "Trips", "Folder");
    area->addNodes(trips, "Day ", "Album", 3);

    // The refresh's look at the token after the tree was read holds the
    // scratch context (where the save will run) until the sign-out is done.
    std::promise<void> looked;
    auto open = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = open->get_future().share();
    std::atomic<bool> armed{true};
    onTokenCheck = [&, opened] {
        const auto fetcher = users->siteFetcher();
        if (!fetcher || !armed.exchange(false)) return;
        fetcher->scratchContext()->perform([opened] { opened.wait(); });
        looked.set_value();
    };
    std::promise<std::optional<UserDataRefreshError>> ended;
    users->refreshUserData([&](std::optional<UserDataRefreshError> failure) { ended.set_value(std::move(failure)); });

    auto lookedAt = looked.get_future();
    ASSERT_EQ(lookedAt.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(users->logout());  // on the main thread, as the preferences do
    open->set_value();

    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    mainQueue().runPending();
    EXPECT_TRUE(storedURIs<Folder>().empty());
    EXPECT_TRUE(storedURIs<UploadAlbumEntity>().empty());
    EXPECT_TRUE(storedURIs<UserEntity>().empty());
    onTokenCheck = nullptr;
    if (!logIsReadable()) GTEST_SKIP() << "The log goes to the journal here: the discard's line cannot be checked.";
    const auto lines = logged(LogLevel::debug, LogSystem::node);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "User changed during fetch, discarding context."), 1);
}

}  // namespace
}  // namespace tolvane
