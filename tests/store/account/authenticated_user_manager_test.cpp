// Who is signed in, and signing out: a second account after a sign-out whose
// save failed, sign-out without a token, and a sign-out that cannot be saved.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/tq_api_response.h"
#include "api/tq_api_stored_token.h"
#include "core/identity/access_token_store.h"
#include "core/identity/session_token.h"
#include "core/logging/log_system.h"
#include "platform/in_memory_secret_store.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "store/store_test_support.h"

namespace tolvane {
namespace {

class CountingLimits final : public UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(nullptr);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return nullptr; }
    void clearCache() override { ++clears; }
    int clears = 0;
};

std::string authorizedUserReply(const std::string& nick) {
    return R"({"Code": 200, "Response": {"User": {"Uri": "/api/v2/user/)" + nick + R"(", "NickName": ")" + nick +
           R"(", "RefTag": "r", "IsTrial": false, "AccountStatus": "Active", "Uris": {"Node": {"Uri": "/api/v2/node/)" +
           nick + R"(-root"}, "CoverImage": {"Uri": "/api/v2/user/)" + nick + R"(!coverimage"}}}}})";
}

class AuthenticatedUserManagerTest : public test::StoreTest {
protected:
    AuthenticatedUserManagerTest() {
        TQAPI::setStoredTokenSourceForTesting([this]() -> std::optional<OAuthCredential> {
            if (!tokenStored) return std::nullopt;
            return OAuthCredential{"token", "secret"};
        });
        users = makeManager();
    }
    ~AuthenticatedUserManagerTest() override { TQAPI::setStoredTokenSourceForTesting(nullptr); }

    // A manager as a fresh process builds it: it knows of no sign-in yet.
    std::unique_ptr<AuthenticatedUserManager> makeManager() {
        AuthenticatedUserManager::Services services;
        services.dataManager = manager().shared_from_this();
        services.uploadLimits = limits;
        services.clearToken = [this] { tokenStored = false; };
        services.clearCachedUsername = [this] { ++usernameClears; };
        services.notificationCenter = &center;
        return std::make_unique<AuthenticatedUserManager>(std::move(services));
    }

    // The road of a sign-in: the authorised-user reply stored in the main
    // context, then the manager told of the id it handed out.
    ObjectID signIn(const std::string& nick) {
        std::optional<ObjectID> stored;
        UserEntity::handleAuthorizedUserResponse(
            TQAPIResponse(std::nullopt, authorizedUserReply(nick), std::nullopt),
            [&](std::optional<ObjectID> id, std::optional<TNUserError>) { stored = id; }, manager().mainContext().get());
        EXPECT_TRUE(stored) << nick;
        if (!stored) return {};
        users->userDidSignIn(*stored);
        return *stored;
    }

    std::vector<std::string> markedUserURIs() {
        auto context = manager().newPrivateContext();
        return context->performAndWait([&] {
            FetchRequest request(UserEntity::entityDescription());
            request.whereBool(UserEntity::Attribute::authenticated, true);
            std::vector<std::string> uris;
            for (const auto& user : context->fetch<UserEntity>(request)) uris.push_back(user->uri());
            return uris;
        });
    }

    std::optional<std::string> usernameOf(const std::optional<ObjectID>& id) {
        if (!id) return std::nullopt;
        auto context = manager().newPrivateContext();
        return AuthenticatedUserManager::currentUsername(*id, *context);
    }

    std::atomic<bool> tokenStored{true};
    std::shared_ptr<CountingLimits> limits = std::make_shared<CountingLimits>();
    int usernameClears = 0;
    NotificationCenter center;
    std::unique_ptr<AuthenticatedUserManager> users;
};

TEST_F(AuthenticatedUserManagerTest, TheSignedInUserNeedsAStoredToken) {
    const ObjectID jo = signIn("jo");
    auto main = manager().mainContext();
    // A folder left without a parent, stored before the account's root.
    auto stray = URIEntity::fetchOrCreate<Folder>("/api/v2/node/stray", true, *main);
    main->save();
    auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/jo-root", true, *main);
    auto child = URIEntity::fetchOrCreate<Folder>("/api/v2/node/trips", true, *main);
    child->setParent(root);
    main->save();

    EXPECT_EQ(users->currentUserObjectID(), jo);
    // The account's root first: whoever takes the first entry gets it.
    EXPECT_EQ(users->rootFolderObjectIDs(), (std::vector<ObjectID>{root->objectID(), stray->objectID()}));
    EXPECT_EQ(usernameOf(jo), "jo");
    EXPECT_EQ(users->signedInUsername(), "jo");

    tokenStored = false;
    EXPECT_FALSE(users->currentUserObjectID());
    EXPECT_FALSE(users->signedInUsername());
    EXPECT_TRUE(users->rootFolderObjectIDs().empty());
}

TEST_F(AuthenticatedUserManagerTest, TheAccountsRootIsItsOwnRowOrNone) {
    signIn("jo");
    auto main = manager().mainContext();
    auto stray = URIEntity::fetchOrCreate<Folder>("/api/v2/node/stray", true, *main);
    main->save();
    // Only a parentless folder that is not the account's root: none.
    EXPECT_FALSE(users->accountRootFolderObjectID());
    EXPECT_EQ(users->rootFolderObjectIDs(), std::vector<ObjectID>{stray->objectID()});

    auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/jo-root", true, *main);
    main->save();
    EXPECT_EQ(users->accountRootFolderObjectID(), root->objectID());

    tokenStored = false;
    EXPECT_FALSE(users->accountRootFolderObjectID());
}

TEST_F(AuthenticatedUserManagerTest, ASecondAccountAfterAFailedSignOutIsTheOnlySignedInUser) {
    signIn("jo");
    // jo's sign-out could not be saved: the row stays marked, the token goes.
    // Then kim signs in with a token of her own.
    const ObjectID kim = signIn("kim");

    EXPECT_EQ(markedUserURIs(), std::vector<std::string>{"/api/v2/user/kim"});
    EXPECT_EQ(users->currentUserObjectID(), kim);
    EXPECT_EQ(makeManager()->currentUserObjectID(), kim);  // after a restart too
    const auto current = UserEntity::current(*manager().mainContext());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->username(), "kim");  // the name uploads are checked under
    EXPECT_EQ(users->signedInUsername(), "kim") << "never the name of the row jo left marked";
    EXPECT_EQ(current->rootNodeUri(), "/api/v2/node/kim-root");
}

TEST_F(AuthenticatedUserManagerTest, WithSeveralMarkedRowsOnlyTheAccountThatSignedInCounts) {
    // A store written before a sign-in unmarked the other rows.
    auto main = manager().mainContext();
    std::vector<ObjectID> ids;
    for (const std::string nick : {"jo", "kim"}) {
        UserRecordValues values;
        values.uri = "/api/v2/user/" + nick;
        values.username = nick;
        auto row = UserEntity::createOrUpdate(values, *main);
        row->setAuthenticated(true);
        main->save();
        ids.push_back(row->objectID());
    }
    EXPECT_FALSE(users->currentUserObjectID()) << "two accounts marked: neither may be guessed";
    users->userDidSignIn(ids[1]);
    EXPECT_EQ(users->currentUserObjectID(), ids[1]);
    users->userDidSignIn(ids[0]);
    EXPECT_EQ(users->currentUserObjectID(), ids[0]);

    // The remembered account's row gone: nobody, not the other marked row.
    main->deleteObject(main->existing<UserEntity>(ids[0]));
    main->save();
    EXPECT_FALSE(users->currentUserObjectID());
}

TEST_F(AuthenticatedUserManagerTest, SignOutRemovesEveryUserRowAndClearsTheTokenLast) {
    signIn("jo");
    signIn("kim");  // jo's row stays, unmarked

    bool tokenWhenPosted = false;
    center.addObserver(kUserLoggedOutNotification, [&](const Notification&) { tokenWhenPosted = tokenStored; });
    EXPECT_TRUE(users->logout());
    EXPECT_TRUE(tokenWhenPosted) << "observers run before the token is cleared";
    EXPECT_FALSE(tokenStored);
    EXPECT_EQ(sqlCount("UserEntity"), 0);
    EXPECT_EQ(limits->clears, 1);
    EXPECT_EQ(usernameClears, 1);

    // Without a token at all, a left-over row still goes.
    auto main = manager().mainContext();
    UserRecordValues values;
    values.uri = "/api/v2/user/left-over";
    UserEntity::createOrUpdate(values, *main)->setAuthenticated(true);
    main->save();
    EXPECT_TRUE(users->logout());
    EXPECT_EQ(sqlCount("UserEntity"), 0);
}

// The sign-out after the service refused the token names the account whose
// work is kept for it, the same whether it signed in during this run or the
// store held it as signed in at start (every start after the first).
TEST_F(AuthenticatedUserManagerTest, ARefusalsSignOutNamesTheSignedInAccountHoweverItSignedIn) {
    struct Case {
        const char* what;
        bool restartAfterSignIn;  // a new manager over the same store
        bool tokenAtHand;
        std::optional<std::string> named;
    };
    for (const auto& each : {Case{"signed in during this run", false, true, "/api/v2/user/jo"},
                             Case{"restored from the store at start", true, true, "/api/v2/user/jo"},
                             Case{"restored, but no token: nobody is signed in", true, false, std::nullopt}}) {
        SCOPED_TRACE(each.what);
        tokenStored = true;
        users = makeManager();
        signIn("jo");
        if (each.restartAfterSignIn) users = makeManager();
        tokenStored = each.tokenAtHand;
        EXPECT_EQ(users->signedInAccount(), each.named);

        std::optional<std::string> named;
        bool posted = false;
        ScopedObserver observer(center, center.addObserver(kUserLoggedOutNotification, [&](const Notification& note) {
                                    posted = true;
                                    if (const auto* account = note.value<std::string>(kSignInRefusedAccountKey)) {
                                        named = *account;
                                    }
                                }));
        EXPECT_TRUE(users->logoutAfterRefusal());
        EXPECT_TRUE(posted);
        EXPECT_EQ(named, each.named);
        EXPECT_FALSE(users->signedInAccount()) << "signed out";
    }
}

TEST_F(AuthenticatedUserManagerTest, ASignOutThatCannotBeSavedIsReportedAndLogged) {
    const ObjectID jo = signIn("jo");
    sql("CREATE TRIGGER keep_users BEFORE DELETE ON UserEntity BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    int posted = 0;
    center.addObserver(kUserLoggedOutNotification, [&](const Notification&) { ++posted; });

    EXPECT_FALSE(users->logout());
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(tokenStored);
    EXPECT_EQ(sqlCount("UserEntity"), 1);
    if (logIsReadable()) {
        const auto errors = logged(LogLevel::error, LogSystem::app);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                [](const std::string& line) { return line.starts_with("Couldn't store the sign-out"); }));
    }

    // The next account's sign-in leaves it as the only signed-in user.
    sql("DROP TRIGGER keep_users");
    tokenStored = true;
    const ObjectID kim = signIn("kim");
    EXPECT_NE(kim, jo);
    EXPECT_EQ(markedUserURIs(), std::vector<std::string>{"/api/v2/user/kim"});
    EXPECT_EQ(users->currentUserObjectID(), kim);
}

// Who is signed in, as the token's check asks it: a store that cannot be
// read is no answer, never "nobody", so the stored sign-in is not removed.
TEST_F(AuthenticatedUserManagerTest, AStoreThatCannotBeReadNeverCostsTheStoredSignIn) {
    signIn("jo");
    auto fresh = makeManager();  // the next start: no sign-in during this run
    ASSERT_EQ(fresh->recordedAccount().kind, RecordedAccount::Kind::account);
    EXPECT_EQ(fresh->recordedAccount().account, "/api/v2/user/jo");

    auto keyring = std::make_shared<InMemorySecretStore>();
    AccessTokenStore tokens("com.tolvane.test.app", keyring, "test.tokens");
    ASSERT_TRUE(tokens.setTokenAndWait(OAuthCredential{"token", "secret"}, "/api/v2/user/jo").ok());

    sql("ALTER TABLE UserEntity RENAME TO UserEntityElsewhere");  // every read of the users fails
    EXPECT_EQ(fresh->recordedAccount().kind, RecordedAccount::Kind::unreadable);
    EXPECT_FALSE(fresh->accountOfRecord().has_value());

    SessionToken session(tokens);
    session.setAccountOfRecord([&fresh] { return fresh->recordedAccount(); });
    const auto loaded = session.loadAndWait();
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.value().has_value()) << "whose token it is cannot be told: not used";
    EXPECT_FALSE(session.discardedAnotherAccountsToken());
    tokens.waitForPendingWork();
    const auto kept = tokens.readStoredToken();
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(kept.value().has_value()) << "a read error removed the stored sign-in";
    EXPECT_EQ(kept.value()->account, "/api/v2/user/jo");

    // A definite "nobody" (no row signed in, as on a first start beside
    // the command's sign-in): not used either, and still kept.
    sql("ALTER TABLE UserEntityElsewhere RENAME TO UserEntity");
    sql("DELETE FROM UserEntity");
    auto firstStart = makeManager();
    EXPECT_EQ(firstStart->recordedAccount().kind, RecordedAccount::Kind::nobody);
    SessionToken next(tokens);
    next.setAccountOfRecord([&firstStart] { return firstStart->recordedAccount(); });
    const auto nobodys = next.loadAndWait();
    ASSERT_TRUE(nobodys.ok());
    EXPECT_FALSE(nobodys.value().has_value());
    EXPECT_FALSE(next.discardedAnotherAccountsToken());
    tokens.waitForPendingWork();
    ASSERT_TRUE(tokens.readStoredToken().value().has_value()) << "nobody's sign-in removed the stored one";
    EXPECT_EQ(tokens.readStoredToken().value()->account, "/api/v2/user/jo");
}

}  // namespace
}  // namespace tolvane
