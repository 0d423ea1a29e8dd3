// The keyring as a peer that can refuse: a person is asked at most once per
// run for each kind of consent, however many reads, sign-ins and sign-outs
// follow a cancelled prompt; and one account at every moment: a token stored
// for one account is never used while the store holds another as signed in.

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/identity/access_token_store.h"
#include "core/identity/installation_identifier.h"
#include "core/identity/session_token.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/in_memory_secret_store.h"
#include "platform/time_limited_secret_store.h"
#include "support/prompting_secret_store.h"

namespace tolvane {
namespace {

constexpr const char* kPeerService = "com.tolvane.test.app";
const OAuthCredential kTokenA{"token-a", "secret-a"};
const OAuthCredential kTokenB{"token-b", "secret-b"};
const std::string kAccountA = "/api/v2/user/alice";
const std::string kAccountB = "/api/v2/user/bob";

// One start of the application: its own time-limited keyring, token store
// and session, and the account the object store holds as signed in.
struct AppStart {
    explicit AppStart(std::shared_ptr<SecretStore> keyring, Clock* clock)
        : limited(std::make_shared<TimeLimitedSecretStore>(std::move(keyring), TimeLimitedSecretStore::defaultLimit,
                                                           clock)),
          tokens(kPeerService, limited, "test.tokens"),
          session(tokens),
          identifier(kPeerService, limited, {}) {
        session.setAccountOfRecord([this] { return RecordedAccount::from(signedInAccount); });
    }

    std::shared_ptr<TimeLimitedSecretStore> limited;
    AccessTokenStore tokens;
    SessionToken session;
    InstallationIdentifier identifier;
    std::optional<std::string> signedInAccount;
};

struct ConsentCase {
    const char* what;
    test::PromptingSecretStore::Keyring keyring;
};

class OnePromptPerRun : public ::testing::TestWithParam<ConsentCase> {
protected:
    ManualClock clock;
};

TEST_P(OnePromptPerRun, ACancelledPromptIsTheAnswerForTheWholeRun) {
    auto keyring = std::make_shared<test::PromptingSecretStore>(GetParam().keyring);
    ASSERT_TRUE(keyring->items().store({{kSecretApplicationAttribute, kPeerService}, {kSecretAccountAttribute, "tolvaneLogin"}},
                                       "login", R"({"tokenKey":"k","tokenSecret":"s"})")
                    .ok());
    AppStart run(keyring, &clock);

    // Start: the stored sign-in and the installation identifier are read.
    (void)run.session.loadAndWait();
    const auto identifier = run.identifier.value();
    // Reads, sign-ins and sign-outs, as a long session makes them.
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(run.identifier.value(), identifier);  // kept in memory for this run
        run.signedInAccount = kAccountB;
        const auto signIn = run.session.setTokenAndWait(kTokenB, kAccountB);
        EXPECT_FALSE(signIn.ok());
        EXPECT_TRUE(run.session.isMemoryOnly());  // signed in for this session
        EXPECT_EQ(run.session.token(), kTokenB);
        run.signedInAccount.reset();
        (void)run.session.setTokenAndWait(std::nullopt);
    }

    EXPECT_LE(keyring->unlockPrompts(), 1u);
    EXPECT_LE(keyring->createPrompts(), 1u);
    EXPECT_EQ(keyring->unlockPrompts() + keyring->createPrompts(), 1u) << "the first need asks once";
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keyrings, OnePromptPerRun,
                         ::testing::Values(ConsentCase{"locked", test::PromptingSecretStore::Keyring::locked},
                                           ConsentCase{"withoutDefaultCollection",
                                                       test::PromptingSecretStore::Keyring::withoutDefaultCollection}),
                         [](const auto& info) { return std::string(info.param.what); });

class OneAccountTest : public ::testing::Test {
protected:
    // The test's thread is the main one; request builders' are others.
    void SetUp() override { mainQueue().adoptCurrentThread(); }

    ManualClock clock;
    std::shared_ptr<InMemorySecretStore> keyring = std::make_shared<InMemorySecretStore>();
};

// A signs in (token stored); the next start meets a locked keyring, the
// unlock is cancelled and B signs in for this session only; the start after
// that finds the keyring unlocked and B as the stored user, beside A's
// token. B is never signed in with A's token: it is discarded and the window
// is told to ask for a sign-in.
TEST_F(OneAccountTest, AnotherAccountsStoredTokenIsNeverUsedUnderTheSignedInName) {
    {
        AppStart first(keyring, &clock);
        first.signedInAccount = kAccountA;
        ASSERT_TRUE(first.session.loadAndWait().ok());
        ASSERT_TRUE(first.session.setTokenAndWait(kTokenA, kAccountA).ok());
    }
    {
        keyring->setFailure(SecretStoreErrorCode::locked);  // the unlock prompt cancelled
        AppStart second(keyring, &clock);
        second.signedInAccount = kAccountA;
        EXPECT_FALSE(second.session.loadAndWait().ok());
        second.signedInAccount = kAccountB;  // B's user row is stored
        EXPECT_FALSE(second.session.setTokenAndWait(kTokenB, kAccountB).ok());
        EXPECT_EQ(second.session.token(), kTokenB);
        EXPECT_TRUE(second.session.isMemoryOnly());
    }
    keyring->setFailure(std::nullopt);
    ASSERT_EQ(keyring->search({}).value().size(), 1u) << "A's token is still stored: the case this guards";

    AppStart third(keyring, &clock);
    third.signedInAccount = kAccountB;
    const auto loaded = third.session.loadAndWait();
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.value().has_value());
    EXPECT_FALSE(third.session.token().has_value()) << "requests must not be signed with A's token";
    EXPECT_TRUE(third.session.discardedAnotherAccountsToken());
    third.tokens.waitForPendingWork();
    EXPECT_TRUE(keyring->search({}).value().empty()) << "the token that is not the user's is removed";
}

// The same check on the path request builders take before the window has
// read the token: a thread that asks first gets no token of another account.
TEST_F(OneAccountTest, ARequestThreadReadingFirstGetsNoTokenOfAnotherAccount) {
    struct Case {
        std::optional<std::string> signedIn;
        std::string storedFor;
        bool used;
        bool discarded;
    };
    const Case cases[] = {
        {kAccountA, kAccountA, true, false},
        {kAccountB, kAccountA, false, true},
        // Nobody signed in to this store yet (the command kept A's token):
        // not used, and kept for A.
        {std::nullopt, kAccountA, false, false},
        {kAccountB, "", true, false},  // stored without an account: as before
    };
    for (const auto& each : cases) {
        keyring = std::make_shared<InMemorySecretStore>();
        AppStart run(keyring, &clock);
        ASSERT_TRUE(run.tokens.setTokenAndWait(kTokenA, each.storedFor).ok());
        run.signedInAccount = each.signedIn;
        // A request builder's thread, never the main one (which reads none
        // until the token is loaded).
        const auto token = std::async(std::launch::async, [&] { return run.session.token(); }).get();
        EXPECT_EQ(token.has_value(), each.used) << each.storedFor;
        EXPECT_EQ(run.session.discardedAnotherAccountsToken(), each.discarded) << each.storedFor;
        run.tokens.waitForPendingWork();
        EXPECT_EQ(keyring->search({}).value().size(), each.discarded ? 0u : 1u) << each.storedFor;
    }
}

}  // namespace
}  // namespace tolvane
