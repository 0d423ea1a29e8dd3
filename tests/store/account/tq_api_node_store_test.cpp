// Node creation and reads through the request queue, against the stand-in's
// account tree.
#include "store/account/tq_api_node_store.h"

#include <gtest/gtest.h>

#include "store/account/account_standin_test_base.h"
#include "store/records/node_records.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Kind = NodeStoreFailure::Kind;

// Each test gets a fresh TQAPINodeStore; it is built after the base SetUp so that it takes the
// queue as that SetUp left it, and every request it makes is recorded by standin.server() under
// the path it was sent to.
class TQAPINodeStoreTest : public test::AccountStandinTest {
protected:
    void SetUp() override {
        AccountStandinTest::SetUp();
        store = std::make_shared<TQAPINodeStore>(queue);
    }
    // Creates an unlisted node under the account root and waits for the result; with urlName left
    // empty the store derives one, as "summer trip" becomes "Summer-trip" in the first test.
    NodeStoreResult<Node> create(const std::string& name, NodeType type = NodeType::album,
                                 std::optional<std::string> urlName = std::nullopt) {
        return store->createNodeWaiting(type, NodePrivacyLevel::unlisted, name, urlName, rootUri);
    }
    // Gives the kind only when the error is a NodeStoreFailure; a queue-level TQError gives
    // nullopt, so comparing it with an expected Kind fails the check instead of throwing.
    static std::optional<Kind> failureKind(const NodeStoreError& error) {
        if (const auto* failure = std::get_if<NodeStoreFailure>(&error)) return failure->kind;
        return std::nullopt;
    }
    // Creation posts to this path, and a folder read lists its children here, so request logs and
    // scripted failures are keyed on it.
    std::string childrenPath() const { return rootUri + "!children"; }

    std::shared_ptr<TQAPINodeStore> store;
};

// The second create of the same name still succeeds and returns the node already there: the
// conflict reply carries the existing node, so the root keeps one child while two POSTs were sent.
TEST_F(TQAPINodeStoreTest, CreationGivesTheNewNodeThenTheOneInTheWay) {
    const auto created = create("summer trip");
    ASSERT_TRUE(created.isSuccess()) << describe(created.error());
    EXPECT_EQ(created.value()->name(), "summer trip");
    EXPECT_EQ(created.value()->urlName(), "Summer-trip");
    EXPECT_EQ(created.value()->nodeType(), NodeType::album);

    const auto again = create("summer trip");
    ASSERT_TRUE(again.isSuccess()) << describe(again.error());
    EXPECT_EQ(again.value()->uri(), created.value()->uri());
    EXPECT_EQ(account->children(rootUri).size(), 1u);

    const auto sent = standin.server().requests(childrenPath());
    ASSERT_EQ(sent.size(), 2u);
    const json body = json::parse(sent[0].body);
    // The first body is compared whole, so any extra or missing field fails; SecurityType and
    // AutoRename are sent even though create passes no security.
    EXPECT_EQ(body, (json{{"Name", "summer trip"},
                          {"Type", "Album"},
                          {"Privacy", "Unlisted"},
                          {"SecurityType", "None"},
                          {"AutoRename", false},
                          {"UrlName", "Summer-trip"}}));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

// A caller's url name is sent as it is, not derived from "Trip (02)".
TEST_F(TQAPINodeStoreTest, AGivenURLNameIsSentUnchanged) {
    const auto created = create("Trip (02)", NodeType::folder, "Trip-02");
    ASSERT_TRUE(created.isSuccess());
    EXPECT_EQ(created.value()->urlName(), "Trip-02");
    EXPECT_EQ(created.value()->nodeType(), NodeType::folder);
}

// Each case scripts a failure for the next POST only; when the store reads the reply itself, its
// kind and code are checked, otherwise the queue's own TQError type.
TEST_F(TQAPINodeStoreTest, RepliesOtherThanCreatedOrConflictAreFailures) {
    struct Case {
        const char* what;
        standin::ScriptedFailure failure;
        std::optional<Kind> kind;
        std::optional<long long> code;
        std::optional<TQAPIErrorType> queueError;
    };
    // 200 and 202 still fail because only created or conflict counts; a 409 with no node gives
    // missingResponseJSON; malformed JSON and a reset surface as the queue's emptyResponse and
    // sessionError.
    const Case cases[] = {
        {"200 instead of 201", standin::ScriptedFailure::codeInBody(200), Kind::unexpectedResponseCode, 200, {}},
        {"202", standin::ScriptedFailure::codeInBody(202), Kind::unexpectedResponseCode, 202, {}},
        {"401", standin::ScriptedFailure::status(401), Kind::notAuthorized, {}, {}},
        {"500", standin::ScriptedFailure::status(500), Kind::unexpectedResponseCode, 500, {}},
        {"409 without the node", standin::ScriptedFailure::status(409), Kind::missingResponseJSON, {}, {}},
        {"malformed JSON", standin::ScriptedFailure::malformedJSON(), {}, {}, TQAPIErrorType::emptyResponse},
        {"connection reset", standin::ScriptedFailure::reset(), {}, {}, TQAPIErrorType::sessionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        account->failNext(childrenPath(), c.failure);
        const auto result = create("Trip");
        ASSERT_TRUE(result.isFailure());
        if (c.kind) {
            EXPECT_EQ(failureKind(result.error()), c.kind);
            EXPECT_EQ(std::get<NodeStoreFailure>(result.error()).responseCode, c.code);
        } else {
            ASSERT_TRUE(std::holds_alternative<TQError>(result.error()));
            EXPECT_EQ(std::get<TQError>(result.error()).type(), c.queueError);
        }
    }
    // None of the failed posts left a node on the account.
    EXPECT_TRUE(account->children(rootUri).empty());
}

// With room for one child, the second creation is refused with 403, which the store reports as
// unexpectedResponseCode carrying that code.
TEST_F(TQAPINodeStoreTest, AFullParentIsAFailureOfItsOwn) {
    account->setMaxChildren(1);
    ASSERT_TRUE(create("One").isSuccess());
    const auto full = create("Two");
    ASSERT_TRUE(full.isFailure());
    EXPECT_EQ(failureKind(full.error()), Kind::unexpectedResponseCode);
    EXPECT_EQ(std::get<NodeStoreFailure>(full.error()).responseCode, 403);
}

TEST_F(TQAPINodeStoreTest, TheConflictIsFoundUnderAPathHoldingADot) {
    // A service path may hold "."; the conflict key is the whole path.
    const std::string parent = "/api/v2/folder/user/jo/Trips.2024";
    const auto existing = account->node(account->addNode(rootUri, "Beach", "Album"));
    ASSERT_TRUE(existing);
    // The route is added by hand for a parent that is not in the account tree; it keys Conflicts
    // by request.path, so success shows the store matched the key against the exact path it sent.
    standin.server().addRoute("POST", parent + "!children", standin::Auth::token,
                              [existing](const standin::RecordedRequest& request, const standin::RouteMatch&) {
                                  json object = {{"Uri", existing->uri},       {"NodeID", "acct-beach"},
                                                 {"Name", existing->name},     {"UrlName", existing->urlName},
                                                 {"Type", "Album"},            {"SecurityType", "None"},
                                                 {"EffectiveSecurityType", "None"}, {"WebUri", "https://w/b"}};
                                  return standin::Reply::json(
                                      409, {{"Code", 409}, {"Conflicts", {{request.path, {{"Node", object}}}}}});
                              });
    const auto result = store->createNodeWaiting(NodeType::album, NodePrivacyLevel::public_, "Beach", std::nullopt, parent);
    ASSERT_TRUE(result.isSuccess()) << describe(result.error());
    EXPECT_EQ(result.value()->uri(), existing->uri);
}

// A parent carrying a query and a fragment is rejected as nilRequest before the queue sends
// anything, as the empty request log shows.
TEST_F(TQAPINodeStoreTest, AParentThatIsNoServicePathSendsNothing) {
    const auto result = store->createNodeWaiting(NodeType::album, NodePrivacyLevel::public_, "x", std::nullopt,
                                                 "/api/v2/node/x?evil=1#");
    ASSERT_TRUE(result.isFailure());
    ASSERT_TRUE(std::holds_alternative<TQError>(result.error()));
    EXPECT_EQ(std::get<TQError>(result.error()).type(), TQAPIErrorType::nilRequest);
    EXPECT_TRUE(standin.server().requests().empty());
}

TEST_F(TQAPINodeStoreTest, AGalleryReadCarriesItsCountAndHighlight) {
    const std::string uri = account->addNode(rootUri, "Beach", "Album", 12);
    const auto fetched = store->fetchAlbumWaiting(uri);
    ASSERT_TRUE(fetched.isSuccess()) << describe(fetched.error());
    EXPECT_EQ(fetched.value()->imageCount(), 12);
    // The highlight is only on the album record type, so the node is cast to it; a failed cast
    // fails the assertion.
    const auto record = std::dynamic_pointer_cast<const APIResponseAlbumNodeObject>(fetched.value());
    ASSERT_TRUE(record && record->highlightMedia() && record->highlightMedia()->thumbObject);
    EXPECT_TRUE(record->highlightMedia()->thumbObject->url->ends_with(".jpg"));
    EXPECT_TRUE(account->badConfigs().empty());
}

// Three galleries added under the folder give a count of 3, and a 500 on the children listing
// fails the whole folder read.
TEST_F(TQAPINodeStoreTest, AFolderReadCountsItsRealChildren) {
    const std::string folder = account->addNode(rootUri, "Trips", "Folder");
    account->addNodes(folder, "Day ", "Album", 3);
    const auto fetched = store->fetchFolderWaiting(folder);
    ASSERT_TRUE(fetched.isSuccess()) << describe(fetched.error());
    EXPECT_EQ(fetched.value()->childCount(), 3);

    account->failNext(folder + "!children", standin::ScriptedFailure::status(500));
    const auto failed = store->fetchFolderWaiting(folder);
    ASSERT_TRUE(failed.isFailure());
    EXPECT_EQ(failureKind(failed.error()), Kind::unexpectedResponseCode);
}

TEST_F(TQAPINodeStoreTest, FetchFailuresKeepTheirKind) {
    const std::string folder = account->addNode(rootUri, "Trips", "Folder");
    // Folds album and folder results into one NodeStoreResult<Node> so every failure below is
    // checked the same way.
    const auto asNode = [](auto result) {
        return result.isSuccess() ? NodeStoreResult<Node>::success(result.value())
                                  : NodeStoreResult<Node>::failure(result.error());
    };
    // The scripted 201 applies to this read only, and a read that gets a 201 fails while keeping
    // that code.
    account->failNext(folder, standin::ScriptedFailure::codeInBody(201));
    auto codeCreated = asNode(store->fetchAlbumWaiting(folder));
    ASSERT_TRUE(codeCreated.isFailure());
    EXPECT_EQ(std::get<NodeStoreFailure>(codeCreated.error()).responseCode, 201);
    // A folder read as a gallery lacks the album.
    auto notAGallery = asNode(store->fetchAlbumWaiting(folder));
    ASSERT_TRUE(notAGallery.isFailure());
    EXPECT_EQ(failureKind(notAGallery.error()), Kind::invalidResponseJSON);
    // A uri the account does not hold fails with code 404.
    auto unknown = asNode(store->fetchFolderWaiting(rootUri + "9"));
    ASSERT_TRUE(unknown.isFailure());
    EXPECT_EQ(std::get<NodeStoreFailure>(unknown.error()).responseCode, 404);
}

// Only mapped codes convert; 204, 304 and 408 give an empty optional, not a default code.
TEST(TQAPIResponseCodeTest, KnownCodesOnly) {
    EXPECT_EQ(tqAPIResponseCodeFromRawValue(409), TQAPIResponseCode::conflict);
    EXPECT_EQ(tqAPIResponseCodeFromRawValue(201), TQAPIResponseCode::created);
    for (int code : {204, 304, 408}) EXPECT_FALSE(tqAPIResponseCodeFromRawValue(code)) << code;
}

}  // namespace
}  // namespace tolvane
