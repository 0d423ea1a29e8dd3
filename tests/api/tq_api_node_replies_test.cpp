// Node replies of the stand-in, fetched through the request queue and read
// by the response records, as the store's node creator and fetcher do.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "api/tq_api_manager.h"
#include "api/tq_api_paths.h"
#include "api/tq_api_response_object.h"
#include "standin/routes_api.h"
#include "support/standin_fixture.h"

namespace tolvane {
namespace {

// Each test gets a fresh request queue built from the fixture server's session configuration, a
// token the server issues, and the server's node area seeded with a node whose id is "root", so
// creation and fetches have a parent to name.
class NodeRepliesTest : public test::StandinTest {
protected:
    void SetUp() override {
        queue = TQAPIManager::create(standin.sessionConfiguration());
        token = standin.issueToken();
        area = standin::nodeArea(standin.server());
        // Without a node area the addNode below would dereference null, so setup stops here.
        ASSERT_NE(area, nullptr);
        standin::StandinNode root;
        root.id = "root";
        root.name = "Root";
        root.urlName = "Root";
        area->addNode(root);
    }
    // Releases this test's reference to the queue when the test ends, not when the fixture object
    // is destroyed.
    void TearDown() override { queue.reset(); }

    // Turns the queue's asynchronous send into a blocking call. The promise is held by a
    // shared_ptr so the completion can still set it after a 20-second timeout has left this frame.
    // A timeout returns nullptr, which status() reads as 0, so the assertion fails instead of
    // hanging.
    TQAPIResponsePtr call(const TQAPIRequestPtr& request) {
        auto promise = std::make_shared<std::promise<TQAPIResponsePtr>>();
        auto future = promise->get_future();
        queue->send(request, true, [promise](const TQAPIResponsePtr& response) { promise->set_value(response); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return nullptr;
        return future.get();
    }
    // Builds a POST to root's children path with the body keys the node creator sends; UrlName
    // comes from TQAPI::urlName, so "summer trip" becomes "Summer-trip" as checked below.
    TQAPIRequestPtr createChild(const std::string& name, const std::string& type) {
        auto request = TQAPIRequest::create(standin.apiURL("/api/v2/node/root!children"), HTTPMethod::Post, token);
        request->setBodyParameter("Name", name);
        request->setBodyParameter("Type", type);
        request->setBodyParameter("Privacy", "Unlisted");
        request->setBodyParameter("SecurityType", "None");
        request->setBodyParameter("Description", std::nullopt);
        request->setBodyParameter("AutoRename", false);
        request->setBodyParameter("UrlName", TQAPI::urlName(name));
        return request;
    }
    // Gives 0 when there is no response or no HTTP part, so a failed or timed-out call fails the
    // status checks with a readable value instead of a null dereference.
    static long status(const TQAPIResponsePtr& response) {
        return response && response->httpResponse() ? response->httpResponse()->statusCode : 0;
    }

    std::shared_ptr<TQAPIManager> queue;
    OAuthCredential token;
    std::shared_ptr<standin::NodeArea> area;
};

TEST_F(NodeRepliesTest, CreationAnswersTheNewNodeThenTheConflictingOne) {
    const auto created = call(createChild("summer trip", "Album"));
    ASSERT_EQ(status(created), 201);
    const auto album =
        TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(created->json()->at("Response").at("Node"));
    ASSERT_TRUE(album);
    EXPECT_EQ(album->name(), "summer trip");
    EXPECT_EQ(album->urlName(), "Summer-trip");
    EXPECT_EQ(album->nodeType(), NodeType::album);
    EXPECT_EQ(album->privacyLevel(), NodePrivacyLevel::unlisted);
    EXPECT_EQ(album->imageCount(), 0);

    // Creating the same name again is answered 409. The existing node is found under Conflicts,
    // keyed by the request path, and its ID matches the first one.
    const auto conflict = call(createChild("summer trip", "Album"));
    ASSERT_EQ(status(conflict), 409);
    EXPECT_EQ(conflict->responseCode(), 409);
    const auto existing = TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(
        conflict->json()->at("Conflicts").at("/api/v2/node/root!children").at("Node"));
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->nodeID(), album->nodeID());
    // Only one child exists, so the conflicting request made no second node.
    EXPECT_EQ(area->children("root").size(), 1u);
}

TEST_F(NodeRepliesTest, FetchedNodesDecodeAsTheirKind) {
    standin::StandinNode trip;
    trip.parentId = "root";
    trip.name = "Trip";
    trip.urlName = "Trip";
    trip.type = "Album";
    // addNode returns the generated id, which serves both for the fetch URL and for the expected
    // album Uri.
    const std::string albumID = area->addNode(trip);
    area->setImageCount(albumID, 12);
    const auto fetchedAlbum = call(TQAPIRequest::create(standin.apiURL("/api/v2/node/" + albumID), HTTPMethod::Get, token));
    ASSERT_EQ(status(fetchedAlbum), 200);
    const auto album =
        TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(fetchedAlbum->json()->at("Response").at("Node"));
    ASSERT_TRUE(album);
    EXPECT_EQ(album->imageCount(), 12);
    EXPECT_EQ(album->albumUri(), "/api/v2/album/" + albumID);

    const auto fetchedRoot = call(TQAPIRequest::create(standin.apiURL("/api/v2/node/root"), HTTPMethod::Get, token));
    ASSERT_EQ(status(fetchedRoot), 200);
    const auto root =
        TQAPIResponseObject::decode<TQAPIResponseFolderNode>(fetchedRoot->json()->at("Response").at("Node"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->nodeType(), NodeType::folder);
    EXPECT_EQ(root->hasChildren(), true);
    // childCount is never read from a reply, so a freshly fetched folder has none.
    EXPECT_FALSE(root->childCount().has_value());
    // A folder is no album node: the album expansion is missing.
    EXPECT_FALSE(TQAPIResponseObject::decode<TQAPIResponseAlbumNode>(fetchedRoot->json()->at("Response").at("Node")));
}

TEST_F(NodeRepliesTest, NodeCallsNeedAKnownToken) {
    // A request made with no token at all is refused with 401.
    const auto unsigned_ = call(TQAPIRequest::create(standin.apiURL("/api/v2/node/root"), HTTPMethod::Get, std::nullopt));
    EXPECT_EQ(status(unsigned_), 401);
}

}  // namespace
}  // namespace tolvane
