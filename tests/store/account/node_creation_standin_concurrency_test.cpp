// Node creation end to end against the stand-in: the waiting forms give up
// after ten seconds (on the process clock) without holding up other
// requests, and full folders and galleries overflow into numbered siblings.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "api/nodes/create_node_operation.h"
#include "platform/clock.h"
#include "store/account/account_standin_test_base.h"
#include "store/account/tq_api_node_store.h"
#include "transport/operation/operation_queue.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class NodeCreationStandinTest : public test::AccountStandinTest {
protected:
    void SetUp() override {
        AccountStandinTest::SetUp();
        store = std::make_shared<TQAPINodeStore>(queue);
    }
    std::shared_ptr<TQAPINodeStore> store;
};

TEST_F(NodeCreationStandinTest, ASlowCreationTimesOutWithoutBlockingOtherRequests) {
    ManualClock clock;
    setCurrentClock(&clock);
    const std::string gallery = account->addNode(rootUri, "Beach", "Album", 4);
    standin.server().setFault(rootUri + "!children", standin::Fault::holdUntilReleased());

    auto waiting = std::async(std::launch::async, [&] {
        return store->createNodeWaiting(NodeType::album, NodePrivacyLevel::unlisted, "Trip", std::nullopt, rootUri);
    });
    ASSERT_TRUE(standin.server().waitForHeld(1));
    // Other work of the queue goes on while the creation waits.
    const auto other = store->fetchAlbumWaiting(gallery);
    ASSERT_TRUE(other.isSuccess()) << describe(other.error());
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

    clock.advanceSeconds(10);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    const auto result = waiting.get();
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(isTimeout(result.error()));

    // The late reply is still handled: the service made the node.
    standin.server().clearFaults();
    standin.server().releaseHeld();
    setCurrentClock(nullptr);
    const auto later = store->createNodeWaiting(NodeType::album, NodePrivacyLevel::unlisted, "Trip", std::nullopt, rootUri);
    ASSERT_TRUE(later.isSuccess()) << describe(later.error());
    EXPECT_EQ(account->children(rootUri).size(), 2u);
}

TEST_F(NodeCreationStandinTest, FullFoldersAndGalleriesOverflowIntoNumberedSiblings) {
    const std::string base = account->addNode(rootUri, "Automatic Uploads", "Folder", 0, "Automatic-Uploads");
    account->addNodes(base, "Old ", "Album", 50);
    const std::string longName(64, 'T');
    const std::string other = account->addNode(rootUri, "Other", "Folder");
    const std::string fullGallery = account->addNode(other, longName, "Album", 50, std::string(60, 'T'));

    OperationQueue operations{"network", 4};
    const auto run = [&](std::vector<std::string> path) {
        CreateNodeOperation::Parameters p;
        p.rootNodeURI = rootUri;
        p.nodePath = std::move(path);
        p.maxChildrenPerNode = 50;
        p.nodeStore = store;
        auto operation = CreateNodeOperation::make(std::move(p));
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        operation->setCompletionBlock([done] { done->set_value(); });
        operations.addOperation(operation);
        EXPECT_EQ(finished.wait_for(30s), std::future_status::ready);
        return operation;
    };

    // The base folder holds 50 children: its sibling takes the path.
    const auto first = run({"Automatic Uploads", "Trip"});
    ASSERT_TRUE(first->node()) << (first->result() ? first->result()->error().localizedDescription() : "no result");
    const auto rootChildren = account->children(rootUri);
    const auto sibling = std::find_if(rootChildren.begin(), rootChildren.end(),
                                      [](const auto& node) { return node.name == "Automatic Uploads (02)"; });
    ASSERT_NE(sibling, rootChildren.end());
    EXPECT_EQ(sibling->urlName, "Automatic-Uploads-02");
    EXPECT_EQ(account->node(first->node()->uri())->parentUri, sibling->uri);

    // A full gallery whose URL name fills the limit: the sibling's URL name
    // keeps its suffix, so it is a new gallery and not the full one again.
    const auto second = run({"Other", longName});
    ASSERT_TRUE(second->node()) << (second->result() ? second->result()->error().localizedDescription() : "no result");
    EXPECT_NE(second->node()->uri(), fullGallery);
    EXPECT_EQ(second->node()->name(), longName + " (02)");
    EXPECT_EQ(second->node()->urlName(), std::string(57, 'T') + "-02");
    EXPECT_EQ(account->children(other).size(), 2u);
}

}  // namespace
}  // namespace tolvane
