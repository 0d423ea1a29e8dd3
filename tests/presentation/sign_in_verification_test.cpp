// The sign-in's last step against the stand-in: the account is checked with
// the new credential before anything is kept.
#include "presentation/sign_in_verification.h"

#include <gtest/gtest.h>

#include "client/refused_tokens.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "standin/routes_account.h"
#include "store/stack/data_manager.h"
#include "support/standin_fixture.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Wires SignInVerification to a real store, an AuthenticatedUserManager and an API queue aimed at
// the fixture's server. The keyring is replaced by a recorder whose answer each test sets through
// storeFailure.
class SignInVerificationTest : public test::StandinTest {
protected:
    void SetUp() override {
        // complete and retry pump the main queue with runUntil, so the test thread must be that
        // queue's thread.
        mainQueue().adoptCurrentThread();
        // Tests register users per token and script failures through the account area, so nothing
        // can run without it.
        account = standin::accountArea(standin.server());
        ASSERT_NE(account, nullptr);
        store = DataManager::open(dir.path() / "Tolvane.sqlite");
        AuthenticatedUserManager::Services services;
        services.dataManager = store;
        // hasToken reads the recorded token, so the user manager sees whatever storeToken last
        // wrote, removals included; clearToken does nothing here.
        services.hasToken = [this] { return storedToken.has_value(); };
        services.clearToken = [] {};
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        SignInVerification::Services signInServices;
        signInServices.queue = TQAPIManager::create(standin.sessionConfiguration());
        signInServices.userManager = users;
        signInServices.mainContext = store->mainContext();
        signInServices.center = &center;
        // Records every write, where nullopt means a removal, together with its account name, then
        // answers done with the scripted failure or with success.
        signInServices.storeToken = [this](std::optional<OAuthCredential> token, std::string account,
                                           std::function<void(const SecretStatus&)> done) {
            tokenWrites.push_back(token);
            tokenAccounts.push_back(account);
            // As the session does: the token counts at once, whatever the
            // keyring answers after.
            storedToken = token;
            if (storeFailure) {
                done(SecretStatus(*storeFailure));
                return;
            }
            done(SecretStatus(SecretDone{}));
        };
        signIn = SignInVerification::create(std::move(signInServices));
        observer = ScopedObserver(center, center.addObserver(kUserLoggedInNotification,
                                                             [this](const Notification&) { ++loggedInPosts; }));
    }
    void TearDown() override { TNLogger::shared().flush(); }

    // Issues a fresh token from the server and registers the given user under it with a nickname
    // set, so each call makes a new account.
    OAuthCredential accountWith(standin::AccountUser user) {
        auto token = standin.issueToken();
        user.nickName = "jo";
        account->addAccount(token.key, user);
        return token;
    }

    // Pumps the main queue until the callback fires or 20 seconds pass; on timeout the EXPECT
    // fails and a default SignInOutcome is returned, so later checks fail instead of reading an
    // empty optional.
    SignInOutcome complete(const OAuthCredential& credential, std::vector<TQLoginWarning> warnings = {}) {
        std::optional<SignInOutcome> outcome;
        signIn->complete(credential, warnings, [&](const SignInOutcome& value) { outcome = value; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
        return outcome.value_or(SignInOutcome{});
    }

    test::TempDir dir;
    NotificationCenter center;
    std::shared_ptr<standin::AccountArea> account;
    std::shared_ptr<DataManager> store;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::shared_ptr<SignInVerification> signIn;
    std::optional<OAuthCredential> storedToken;
    std::vector<std::optional<OAuthCredential>> tokenWrites;
    std::vector<std::string> tokenAccounts;
    std::optional<SecretStoreError> storeFailure;
    int loggedInPosts = 0;
    ScopedObserver observer;
};

TEST_F(SignInVerificationTest, ARefusedAccountKeepsNoTokenAndSaysWhy) {
    struct Case {
        std::optional<std::string> status;
        bool legacy;
        std::string key;
    };
    // Three account statuses, and the legacy flag on an otherwise active account, each refuse the
    // sign-in with their own message key.
    const Case cases[] = {
        {"Suspended", false, "login_account_suspended"},
        {"Closed", false, "login_account_closed"},
        {"PastDue", false, "login_account_past_due"},
        {"Active", true, "login_account_legacy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A token an earlier sign-in left is cleared too.
        storedToken = OAuthCredential{"old", "old-secret"};
        tokenWrites.clear();
        standin::AccountUser user;
        user.accountStatus = c.status;
        user.legacy = c.legacy;
        const auto outcome = complete(accountWith(user));
        EXPECT_EQ(outcome.kind, SignInOutcome::Kind::accountRefused);
        EXPECT_EQ(outcome.messageKey, c.key);
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_NE(outcome.message, c.key) << "the reason is translated";
        // Exactly one write, and it is a removal: the new credential is never stored, and the
        // earlier token goes too.
        ASSERT_EQ(tokenWrites.size(), 1u);
        EXPECT_FALSE(tokenWrites[0].has_value()) << "only a removal was written";
        EXPECT_FALSE(storedToken.has_value());
        EXPECT_FALSE(users->currentUserObjectID());
        EXPECT_EQ(loggedInPosts, 0);
    }
}

TEST_F(SignInVerificationTest, AnActiveAccountIsStoredThenItsTokenThenTheSignInIsAnnounced) {
    // A default AccountUser is one the service accepts.
    const auto credential = accountWith(standin::AccountUser{});
    const auto outcome = complete(credential);
    ASSERT_EQ(outcome.kind, SignInOutcome::Kind::signedIn);
    ASSERT_EQ(tokenWrites.size(), 1u);
    ASSERT_TRUE(tokenWrites[0]);
    EXPECT_EQ(tokenWrites[0]->key, credential.key);
    // The token names its account, the one the store now holds as signed in.
    ASSERT_EQ(tokenAccounts.size(), 1u);
    EXPECT_FALSE(tokenAccounts[0].empty());
    // value_or("none") stops a missing account of record from matching, since the name was checked
    // to be non-empty.
    EXPECT_EQ(tokenAccounts[0], users->accountOfRecord().value_or("none"));
    EXPECT_EQ(loggedInPosts, 1);
    EXPECT_EQ(users->currentUserObjectID(), outcome.user);
    EXPECT_FALSE(outcome.passwordCompromised);
    EXPECT_TRUE(outcome.messageKey.empty());
}

// The service may hand an account the token it refused in this run again:
// the person's new sign-in must not stay refused without a word on the wire.
TEST_F(SignInVerificationTest, ASignInBringingATokenRefusedEarlierInTheRunIsAccepted) {
    const auto credential = accountWith(standin::AccountUser{});
    // The key is marked refused before the sign-in; accepting it must also lift that mark.
    noteTokenRefused(credential.key);
    const auto outcome = complete(credential);
    ASSERT_EQ(outcome.kind, SignInOutcome::Kind::signedIn);
    EXPECT_EQ(loggedInPosts, 1);
    EXPECT_FALSE(isTokenRefused(credential.key));
}

TEST_F(SignInVerificationTest, TheCompromisedPasswordWarningReachesTheOutcome) {
    // Login warnings are passed through complete, not fetched from the server.
    const auto outcome = complete(accountWith(standin::AccountUser{}), {TQLoginWarning::compromisedPassword});
    ASSERT_EQ(outcome.kind, SignInOutcome::Kind::signedIn);
    EXPECT_TRUE(outcome.passwordCompromised);
    EXPECT_EQ(outcome.messageKey, "login_password_compromised");
    EXPECT_NE(outcome.message, outcome.messageKey);
}

// What the person reads says why the keyring did not keep the sign-in: one
// that refused or never answered did not keep it; without any keyring there
// was nothing to keep it in.
TEST_F(SignInVerificationTest, AKeyringThatRefusesOrNeverAnswersKeepsTheSessionSignedIn) {
    struct Case {
        SecretStoreError failure;
        const char* messageKey;
    };
    for (const auto& c : std::vector<Case>{
             {{SecretStoreErrorCode::locked, "prompt dismissed"}, "secret_store_session_only"},
             {{SecretStoreErrorCode::notAnswering, "did not answer within 90 s"}, "secret_store_session_only"},
             {{SecretStoreErrorCode::serviceUnavailable, "The name org.freedesktop.secrets was not provided"},
              "secret_store_session_only_no_keyring"}}) {
        SCOPED_TRACE(c.failure.message);
        // The scripted failure answers every token write in this case; each case signs in a new
        // account, and the post count is reset so each case expects exactly one.
        storeFailure = c.failure;
        loggedInPosts = 0;
        const auto outcome = complete(accountWith(standin::AccountUser{}));
        // The service accepted the sign-in: it is not thrown away.
        EXPECT_EQ(outcome.kind, SignInOutcome::Kind::signedIn);
        EXPECT_TRUE(outcome.keptForThisSessionOnly);
        ASSERT_TRUE(outcome.storeError.has_value());
        EXPECT_EQ(outcome.storeError->code, c.failure.code);
        EXPECT_EQ(outcome.messageKey, c.messageKey);
        EXPECT_EQ(sessionOnlyMessageKey(outcome.storeError), c.messageKey);
        EXPECT_NE(outcome.message.find("next start"), std::string::npos) << outcome.message;
        // With no keyring at all, the message must not claim that the keyring failed to keep the
        // sign-in.
        if (c.failure.code == SecretStoreErrorCode::serviceUnavailable) {
            EXPECT_EQ(outcome.message.find("did not keep"), std::string::npos) << outcome.message;
        }
        EXPECT_EQ(loggedInPosts, 1);
        EXPECT_EQ(users->currentUserObjectID(), outcome.user);
    }
}

TEST_F(SignInVerificationTest, AFailureThatMayPassOffersARetryWithTheSameCredential) {
    const auto credential = accountWith(standin::AccountUser{});
    // failNext scripts a 503 for the next authuser request only, so the first attempt is retryable
    // and the retry goes through.
    account->failNext("/api/v2!authuser", standin::ScriptedFailure::status(503));
    const auto first = complete(credential);
    EXPECT_EQ(first.kind, SignInOutcome::Kind::retryable);
    // A retryable outcome writes no token at all.
    EXPECT_TRUE(tokenWrites.empty());

    std::optional<SignInOutcome> again;
    // retry takes no credential; it reuses the one from the failed complete, as the key check
    // below confirms.
    signIn->retry([&](const SignInOutcome& value) { again = value; });
    ASSERT_TRUE(mainQueue().runUntil([&] { return again.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(again->kind, SignInOutcome::Kind::signedIn);
    ASSERT_EQ(tokenWrites.size(), 1u);
    EXPECT_EQ(tokenWrites[0]->key, credential.key);
}

}  // namespace
}  // namespace tolvane
