// Creating folders and galleries at the user's request, the account's root
// among the root folders, and the folders' removal at sign-out.
#include <future>

#include <gtest/gtest.h>

#include "api/tq_api_stored_token.h"
#include "standin/routes_account.h"
#include "store/account/user_site_manager.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/store_test_support.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds a queue on the server's session and an account whose root uri is kept; the user and site
// managers share the data manager, queue and notification center, and the store starts with the
// signed-in user row and two parentless folders.
class UserSiteManagerTest : public test::StoreTest {
protected:
    UserSiteManagerTest() {
        queue = TQAPIManager::create(standin.sessionConfiguration());
        token = standin.issueToken();
        area = standin::accountArea(standin.server());
        standin::AccountUser jo;
        jo.nickName = "jo";
        rootUri = area->addAccount(token.key, jo);
        // The lambda captures this, which is why the destructor clears the source again.
        TQAPI::setStoredTokenSourceForTesting([this] { return token; });
        AuthenticatedUserManager::Services services;
        services.dataManager = manager().shared_from_this();
        services.queue = queue;
        // hasToken always true and clearToken doing nothing keep the user manager signed in for
        // every test.
        services.hasToken = [] { return true; };
        services.clearToken = [] {};
        services.notificationCenter = &center;
        users = std::make_shared<AuthenticatedUserManager>(std::move(services));
        site = std::make_unique<UserSiteManager>(users, manager().shared_from_this(), queue, &center);

        auto context = manager().mainContext();
        UserRecordValues values;
        values.uri = "/api/v2/user/jo";
        values.username = "jo";
        values.rootUri = rootUri;
        auto user = UserEntity::createOrUpdate(values, *context);
        user->setAuthenticated(true);
        // Another parentless folder, named to sort before the root.
        auto stray = context->insertNew<Folder>();
        stray->setUri("/api/v2/node/stray");
        stray->setName("AAA");
        auto root = context->insertNew<Folder>();
        root->setUri(rootUri);
        // The root is named to sort last; TheAccountsRootComesFirst depends on that.
        root->setName("zz root");
        context->save();
    }
    // The site manager goes first because it holds the user manager and the queue, and the token
    // source is cleared only once nothing can still request.
    ~UserSiteManagerTest() override {
        site.reset();
        users.reset();
        queue.reset();
        TQAPI::setStoredTokenSourceForTesting(nullptr);
    }

    // createNode answers through a callback, so the main queue is pumped for up to 30 seconds; on
    // timeout the EXPECT fails and unknown is returned so the caller's checks still run.
    UserSiteManager::CreateResult create(UserSiteManager::CreateRequest request) {
        std::optional<UserSiteManager::CreateResult> result;
        site->createNode(request, [&](const UserSiteManager::CreateResult& r) { result = r; });
        EXPECT_TRUE(mainQueue().runUntil([&] { return result.has_value(); }, 30s));
        return result.value_or(NodeCreationError::unknown);
    }
    // A gallery under the account root, with every other field at its default.
    UserSiteManager::CreateRequest gallery(const std::string& name) {
        UserSiteManager::CreateRequest request;
        request.name = name;
        request.nodeType = NodeType::album;
        request.parentFolderURI = rootUri;
        return request;
    }

    NotificationCenter center;
    test::StandinService standin;
    std::shared_ptr<TQAPIManager> queue;
    OAuthCredential token;
    std::shared_ptr<standin::AccountArea> area;
    std::string rootUri;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::unique_ptr<UserSiteManager> site;
};

// Two roots, the stray and the account root, and the root leads although "zz root" sorts after
// "AAA".
TEST_F(UserSiteManagerTest, TheAccountsRootComesFirst) {
    const auto roots = site->rootFolders();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->uri(), rootUri);
    EXPECT_EQ(site->accountRootFolder()->uri(), rootUri);
}

TEST_F(UserSiteManagerTest, ACreatedNodeIsReadByItsURIAndStoredUnderItsParent) {
    // Something else lands in the same folder meanwhile: the newest child
    // is not the created node, which must not matter.
    area->addNode(rootUri, "Added elsewhere", "Album");
    const auto result = create(gallery("Summer"));
    ASSERT_TRUE(std::holds_alternative<ObjectID>(result));
    auto context = manager().mainContext();
    const auto row = context->existing<UploadAlbumEntity>(std::get<ObjectID>(result));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name(), "Summer");
    ASSERT_TRUE(row->parent());
    EXPECT_EQ(row->parent()->uri(), rootUri);
    // sqlCount reads the table, so 1 shows the row was saved, not only inserted in the main
    // context.
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 1);  // saved
    // The node was read by its own URI; the folder's children were not listed.
    EXPECT_EQ(standin.server().requests(row->uri()).size(), 1u);
    // Every request on the children path must be the creating POST; a GET there would mean the
    // children were listed.
    for (const auto& request : standin.server().requests(rootUri + "!children")) EXPECT_EQ(request.method, "POST");

    auto folderRequest = gallery("Projects");
    folderRequest.nodeType = NodeType::folder;
    const auto folder = create(folderRequest);
    ASSERT_TRUE(std::holds_alternative<ObjectID>(folder));
    const auto folderRow = context->existing<Folder>(std::get<ObjectID>(folder));
    ASSERT_TRUE(folderRow);
    EXPECT_EQ(folderRow->parent()->uri(), rootUri);
    EXPECT_EQ(site->rootFolders().size(), 2u);  // a new folder is no root folder
}

TEST_F(UserSiteManagerTest, OnlyACreatedReplyIsACreation) {
    // A reply that says "accepted" and even carries a node is no creation.
    const std::string existing = area->addNode(rootUri, "Existing", "Album");
    // The reply names a real node, so a wrongly accepted reply would yield a row; the closing
    // count of zero shows none was made.
    const std::string node = R"({"Uri": ")" + existing + R"(", "Name": "Existing", "NodeID": "n1", "UrlName": "Existing",
        "WebUri": "https://jo.tolvane.localhost/Existing", "Type": "Album", "Privacy": "Public",
        "SecurityType": "None", "EffectiveSecurityType": "None"})";
    for (const int status : {202, 204, 299}) {
        SCOPED_TRACE(status);
        standin.server().setFault(rootUri + "!children",
                                  standin::Fault::reply(status, R"({"Code": )" + std::to_string(status) +
                                                                    R"(, "Response": {"Node": )" + node + "}}"));
        const auto result = create(gallery("Existing"));
        ASSERT_TRUE(std::holds_alternative<NodeCreationError>(result));
        EXPECT_EQ(std::get<NodeCreationError>(result), NodeCreationError::unknown);
    }
    standin.server().clearFaults();
    EXPECT_EQ(sqlCount("UploadAlbumEntity"), 0);
}

TEST_F(UserSiteManagerTest, RepliesMapToTheUsersErrors) {
    struct Case {
        const char* what;
        standin::ScriptedFailure failure;
        UserSiteManager::CreateResult expected;
    };
    // 409 maps to duplicateName; 403 and 400 become refusals carrying the code and the service's
    // message; a reset and codes other than created map to unknown.
    const Case cases[] = {
        {"accepted is no creation", standin::ScriptedFailure::codeInBody(202), NodeCreationError::unknown},
        {"unknown code", standin::ScriptedFailure::codeInBody(299), NodeCreationError::unknown},
        {"409", standin::ScriptedFailure::status(409), NodeCreationError::duplicateName},
        {"other 403 gives the service's reason", standin::ScriptedFailure::status(403),
         NodeCreationRefusal{403, "Injected failure"}},
        {"400 gives the service's reason", standin::ScriptedFailure::status(400),
         NodeCreationRefusal{400, "Injected failure"}},
        {"reset", standin::ScriptedFailure::reset(), NodeCreationError::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        area->failNext(rootUri + "!children", c.failure);
        const auto result = create(gallery("X"));
        // Comparing the variant index first keeps the std::get calls below from throwing on a
        // mismatch.
        ASSERT_EQ(result.index(), c.expected.index());
        if (const auto* error = std::get_if<NodeCreationError>(&c.expected)) {
            EXPECT_EQ(std::get<NodeCreationError>(result), *error);
        } else {
            EXPECT_EQ(std::get<NodeCreationRefusal>(result).code, std::get<NodeCreationRefusal>(c.expected).code);
            EXPECT_EQ(std::get<NodeCreationRefusal>(result).reason, std::get<NodeCreationRefusal>(c.expected).reason);
        }
    }
    // A refusal's reason is one bounded line, never the service's raw text.
    standin.server().setFault(rootUri + "!children",
                              standin::Fault::reply(400, nlohmann::json{{"Code", 400},
                                                                        {"Message", "Bad\nname\t" + std::string(1000, 'x')}}
                                                             .dump()));
    // The message holds a newline, a tab and 1000 characters; the reason starts "Bad name x", so
    // each of those whitespace characters became a space, and it is cut to at most 310 characters.
    const auto long_ = create(gallery("X"));
    standin.server().clearFaults();
    ASSERT_TRUE(std::holds_alternative<NodeCreationRefusal>(long_));
    const auto& reason = std::get<NodeCreationRefusal>(long_).reason;
    EXPECT_EQ(reason.substr(0, 10), "Bad name x");
    EXPECT_LE(reason.size(), 310u);
    EXPECT_EQ(reason.find('\n'), std::string::npos);

    // A name already in use on the service.
    ASSERT_TRUE(std::holds_alternative<ObjectID>(create(gallery("Twice"))));
    // The account itself refuses the repeated name, with no scripted failure, and that also maps
    // to duplicateName.
    const auto again = create(gallery("Twice"));
    ASSERT_TRUE(std::holds_alternative<NodeCreationError>(again));
    EXPECT_EQ(std::get<NodeCreationError>(again), NodeCreationError::duplicateName);

    // With no room under the root the refusal maps to nodeFull, whereas TQAPINodeStore alone
    // reports a full parent as a plain 403.
    area->setMaxChildren(0);
    const auto full = create(gallery("Y"));
    ASSERT_TRUE(std::holds_alternative<NodeCreationError>(full));
    EXPECT_EQ(std::get<NodeCreationError>(full), NodeCreationError::nodeFull);
    EXPECT_EQ(errorDescription(NodeCreationError::nodeFull), "This folder is full; galleries and subfolders cannot be added.");
}

// The parent exists on the account but has no stored row; creation fails without inserting a
// Folder for it, which would also have made a third root folder.
TEST_F(UserSiteManagerTest, AParentThatIsNotStoredGetsNoBareRow) {
    const std::string unstored = area->addNode(rootUri, "Elsewhere", "Folder");
    auto request = gallery("Inside");
    request.parentFolderURI = unstored;
    const auto result = create(request);
    ASSERT_TRUE(std::holds_alternative<NodeCreationError>(result));
    auto context = manager().mainContext();
    EXPECT_FALSE(URIEntity::fetchOrCreate<Folder>(unstored, false, *context));
    EXPECT_EQ(site->rootFolders().size(), 2u);
}

TEST_F(UserSiteManagerTest, TheBodyCarriesOnlyWhatTheSecurityAllows) {
    auto request = gallery("Secret");
    request.security = NodeSecurityType::password;
    // An empty password is sent as none, so only the hint goes out; an empty preset uri and the
    // unset description and url name leave their keys out.
    request.password = "";
    request.passwordHint = "the usual";
    request.galleryPresetURI = "";
    const auto withHint = UserSiteManager::makeCreateRequest(request);
    ASSERT_TRUE(withHint);
    const auto& body = withHint->bodyParameters();
    EXPECT_FALSE(body.contains("Password"));
    EXPECT_TRUE(body.contains("PasswordHint"));
    EXPECT_FALSE(body.contains("AlbumTemplateUri"));
    EXPECT_FALSE(body.contains("Description"));
    EXPECT_FALSE(body.contains("UrlName"));

    // Grant security drops password and hint even with a password set, while a non-empty preset is
    // sent.
    request.security = NodeSecurityType::grant;
    request.password = "pw";
    request.galleryPresetURI = "/api/v2/albumtemplate/t1";
    const auto grant = UserSiteManager::makeCreateRequest(request);
    EXPECT_FALSE(grant->bodyParameters().contains("Password"));
    EXPECT_FALSE(grant->bodyParameters().contains("PasswordHint"));
    EXPECT_TRUE(grant->bodyParameters().contains("AlbumTemplateUri"));

    // A private node takes no password, and a folder no preset.
    request.security = NodeSecurityType::password;
    // Private privacy drops password and hint even under password security.
    request.privacy = NodePrivacyLevel::private_;
    request.password = "pw";
    const auto privateNode = UserSiteManager::makeCreateRequest(request);
    EXPECT_FALSE(privateNode->bodyParameters().contains("Password"));
    EXPECT_FALSE(privateNode->bodyParameters().contains("PasswordHint"));
    // As a folder the same request drops the preset a gallery would send.
    request.nodeType = NodeType::folder;
    EXPECT_FALSE(UserSiteManager::makeCreateRequest(request)->bodyParameters().contains("AlbumTemplateUri"));
}

// Posting the logout and running pending main-queue work removes every folder, both roots
// included, and posts exactly one site-content change.
TEST_F(UserSiteManagerTest, SigningOutDeletesEveryFolder) {
    int changes = 0;
    center.addObserver(kSiteContentChangedNotification, site.get(), nullptr, [&](const Notification&) { ++changes; });
    center.post(kUserLoggedOutNotification);
    mainQueue().runPending();
    EXPECT_TRUE(site->rootFolders().empty());
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tolvane
