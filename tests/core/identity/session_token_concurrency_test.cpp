// The session's token: read once off the main thread and then answered from
// memory; the main thread never waits for the keyring; a token the keyring
// will not keep stays in memory for the session (and nowhere else); a
// sign-in made while the stored token is still being read wins over it.

#include "core/identity/session_token.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/keychain/tq_keychain_store.h"
#include "platform/in_memory_secret_store.h"
#include "platform/main_queue.h"
#include "support/blocking_secret_store.h"

namespace tolvane {
namespace {

const OAuthCredential kStored{"stored-token", "stored-secret"};
const OAuthCredential kNew{"new-token", "new-secret"};
constexpr const char* kService = "com.tolvane.test.session";

void storeDirectly(SecretStore& store, const OAuthCredential& token) {
    ASSERT_TRUE(TQKeychainStore(kService, std::shared_ptr<SecretStore>(&store, [](SecretStore*) {}))
                    .set({{"tokenKey", token.key}, {"tokenSecret", token.secret}}, TQKeychainStore::TQKeychainKey::login)
                    .ok());
}

class SessionTokenTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().adoptCurrentThread(); }
};

TEST_F(SessionTokenTest, TheMainThreadNeverWaitsAndTheStoredTokenIsReadOnce) {
    auto keyring = std::make_shared<test::BlockingSecretStore>();
    storeDirectly(keyring->items(), kStored);
    AccessTokenStore store(kService, keyring);
    SessionToken session(store);

    // Not known yet: the main thread gets "nobody" at once, the keyring is
    // not asked from here.
    EXPECT_FALSE(session.token().has_value());
    EXPECT_EQ(keyring->callsEntered(), 0u);

    std::optional<SecretOutcome<std::optional<OAuthCredential>>> loaded;
    session.load([&](const auto& outcome) { loaded.emplace(outcome); });
    keyring->waitForCalls(1);  // the read waits in the keyring, off this thread
    EXPECT_FALSE(session.token().has_value());
    EXPECT_FALSE(session.isKnown());
    keyring->open();
    store.waitForPendingWork();

    ASSERT_TRUE(loaded && loaded->ok());
    EXPECT_EQ(loaded->value(), kStored);
    EXPECT_EQ(session.token(), kStored);
    EXPECT_EQ(session.token(), kStored);
    session.load();
    EXPECT_EQ(keyring->callsEntered(), 1u);  // answered from memory since
    EXPECT_EQ(keyring->mainThreadCalls(), 0u);
}

TEST_F(SessionTokenTest, ATokenTheKeyringRefusesStaysForTheSessionInMemoryOnly) {
    auto keyring = std::make_shared<InMemorySecretStore>();
    AccessTokenStore store(kService, keyring);
    SessionToken session(store);
    ASSERT_TRUE(session.loadAndWait().ok());
    keyring->setFailure(SecretStoreErrorCode::locked);

    const auto status = session.setTokenAndWait(kNew);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(session.token(), kNew);
    EXPECT_TRUE(session.isMemoryOnly());
    keyring->setFailure(std::nullopt);
    EXPECT_TRUE(keyring->search({}).value().empty()) << "nothing was written";

    // Signing out ends it; a later sign-in the keyring keeps is no longer
    // memory-only.
    session.setTokenAndWait(std::nullopt);
    EXPECT_FALSE(session.token().has_value());
    EXPECT_FALSE(session.isMemoryOnly());
    ASSERT_TRUE(session.setTokenAndWait(kNew).ok());
    EXPECT_FALSE(session.isMemoryOnly());
    EXPECT_EQ(store.token(), kNew);
}

TEST_F(SessionTokenTest, ASignInWhileTheStoredTokenIsReadWinsOverTheLateRead) {
    auto keyring = std::make_shared<test::BlockingSecretStore>();
    storeDirectly(keyring->items(), kStored);
    AccessTokenStore store(kService, keyring);
    SessionToken session(store);
    std::optional<SecretOutcome<std::optional<OAuthCredential>>> loaded;
    session.load([&](const auto& outcome) { loaded.emplace(outcome); });
    keyring->waitForCalls(1);

    session.setToken(kNew);  // the sheet signed in meanwhile
    EXPECT_EQ(session.token(), kNew);
    keyring->open();
    store.waitForPendingWork();

    EXPECT_EQ(session.token(), kNew);
    ASSERT_TRUE(loaded && loaded->ok());
    EXPECT_EQ(loaded->value(), kNew);
}

TEST_F(SessionTokenTest, AReadOffTheMainThreadBeforeTheLoadAsksTheKeyringAndKeepsTheAnswer) {
    auto keyring = std::make_shared<InMemorySecretStore>();
    storeDirectly(*keyring, kStored);
    AccessTokenStore store(kService, keyring);
    SessionToken session(store);

    std::optional<OAuthCredential> read;
    std::thread([&] { read = session.token(); }).join();
    EXPECT_EQ(read, kStored);
    EXPECT_TRUE(session.isKnown());
    EXPECT_EQ(session.token(), kStored);  // on the main thread, from memory
    EXPECT_EQ(keyring->lookupCalls(), 1u);
}

// A request thread that reads first while the keyring is locked gets no
// token, and leaves the failure for the window's load to hear and say (with
// its Try Again); once unlocked, the load reads the kept token.
TEST_F(SessionTokenTest, AFailedReadOffTheMainThreadLeavesTheFailureForTheLoad) {
    auto keyring = std::make_shared<InMemorySecretStore>();
    storeDirectly(*keyring, kStored);
    AccessTokenStore store(kService, keyring);
    SessionToken session(store);
    keyring->setFailure(SecretStoreErrorCode::locked);

    std::optional<OAuthCredential> read = kStored;
    std::thread([&] { read = session.token(); }).join();
    EXPECT_FALSE(read.has_value());
    const auto loaded = session.loadAndWait();
    ASSERT_FALSE(loaded.ok()) << "the locked keyring was hidden from the load";
    EXPECT_EQ(loaded.error().code, SecretStoreErrorCode::locked);

    keyring->setFailure(std::nullopt);
    session.readAgain();
    const auto again = session.loadAndWait();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), kStored);
}

}  // namespace
}  // namespace tolvane
