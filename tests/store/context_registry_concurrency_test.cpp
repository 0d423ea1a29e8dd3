// The stack's registry of contexts stays as small as the contexts alive,
// also between saves, and the signed-in user is looked up without a new
// context per call, from many threads at once, while saves go on.

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/tq_api_stored_token.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

class ContextRegistryTest : public StoreTest {};

TEST_F(ContextRegistryTest, ContextsLetGoBetweenSavesLeaveTheRegistryWhenTheNextIsMade) {
    constexpr int kThreads = 4;
    constexpr int kContextsEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kContextsEach; ++i) {
                auto context = manager().newPrivateContext();
                context->performAndWait([&] { (void)context->count(FetchRequest(Folder::entityDescription())); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // No save ran since: only the making of a context can have pruned.
    const auto kept = manager().newPrivateContext("kept");
    EXPECT_EQ(manager().registry().size(), 1u);
    EXPECT_EQ(manager().contextsMade(), static_cast<std::size_t>(kThreads * kContextsEach + 1));
}

TEST_F(ContextRegistryTest, ContextsMadeAndLetGoWhileOthersSaveLeaveTheRegistry) {
    std::atomic<bool> saving{true};
    auto saver = manager().newPrivateContext("saver");
    std::thread saves([&] {
        for (int i = 0; saving; ++i) {
            saver->performAndWait([&] {
                URIEntity::fetchOrCreate<Folder>("/folder/" + std::to_string(i), true, *saver);
                saver->save();
            });
        }
    });
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t) {
        makers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto context = manager().newPrivateContext();
                const auto folders = context->performAndWait([&] { return context->count(FetchRequest(Folder::entityDescription())); });
                (void)folders;
            }
        });
    }
    for (auto& maker : makers) maker.join();
    saving = false;
    saves.join();
    const auto last = manager().newPrivateContext("last");
    // The saver, the last, and at most a few let go a moment ago that are
    // still running a merge they were sent; none of the 150 stays.
    EXPECT_LE(manager().registry().size(), 16u);
    EXPECT_EQ(manager().contextsMade(), 152u);
}

class SignedInLookupTest : public StoreTest {
protected:
    SignedInLookupTest() {
        TQAPI::setStoredTokenSourceForTesting([] { return std::optional<OAuthCredential>(OAuthCredential{"t", "s"}); });
        AuthenticatedUserManager::Services services;
        services.dataManager = manager().shared_from_this();
        services.notificationCenter = &center;
        users = std::make_unique<AuthenticatedUserManager>(std::move(services));
        auto main = manager().mainContext();
        UserRecordValues record;
        record.uri = "/api/v2/user/jo";
        record.username = "jo";
        record.rootUri = "/api/v2/node/root";
        auto user = UserEntity::createOrUpdate(record, *main);
        user->setAuthenticated(true);
        URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", true, *main);
        main->save();
        userID = user->objectID();
        users->userDidSignIn(userID);
    }
    ~SignedInLookupTest() override {
        users.reset();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
    }

    NotificationCenter center;
    std::unique_ptr<AuthenticatedUserManager> users;
    ObjectID userID;
};

// Every queued file asks who is signed in: the answers come from the store
// as it is (another context's save is seen at once), without a context, a
// thread and a registry entry made per question.
TEST_F(SignedInLookupTest, ManyLookupsFromManyThreadsMakeNoContextEach) {
    const auto madeBefore = manager().contextsMade();
    std::atomic<bool> saving{true};
    auto saver = manager().newPrivateContext("saver");
    std::thread saves([&] {
        for (int i = 0; saving; ++i) {
            saver->performAndWait([&] {
                URIEntity::fetchOrCreate<Folder>("/api/v2/node/f" + std::to_string(i), true, *saver);
                saver->save();
            });
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (users->currentUserObjectID() != userID) ++wrong;
                if (i % 20 == 0 && users->rootFolderObjectIDs().empty()) ++wrong;
            }
        });
    }
    for (auto& asker : askers) asker.join();
    saving = false;
    saves.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(manager().contextsMade(), madeBefore + 1) << "only the saver's context was made";

    // Nothing is cached: a sign-out stored by another context is seen by the
    // next look-up.
    saver->performAndWait([&] {
        saver->deleteObject(saver->existing<UserEntity>(userID));
        saver->save();
    });
    EXPECT_FALSE(users->currentUserObjectID());
    EXPECT_TRUE(users->rootFolderObjectIDs().empty());
}

}  // namespace
}  // namespace tolvane
