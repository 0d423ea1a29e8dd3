// Node-path creation against an in-memory store: the plan, overflow into
// numbered siblings, failures, and the lock it waits for.
#include "api/nodes/create_node_operation.h"

#include <gtest/gtest.h>

#include "api/nodes/fake_node_store.h"
#include "platform/clock.h"

namespace tolvane {
namespace {

using Kind = CreateNodeOperationError::Kind;
// Parent of the first path component; tests compare parentURI and children(kRoot) against it, so
// it must match what parameters() passes.
constexpr const char* kRoot = "/api/v2/node/root";

// Each test gets a fresh FakeNodeStore and lock; run() records callback node names and overflow
// numbers into folders, galleries and overflows for later checks.
class CreateNodeOperationTest : public ::testing::Test {
protected:
    // Only root, path, store and lock are set; handleOverflow and nameConverter keep their
    // defaults unless a test changes the returned value.
    CreateNodeOperation::Parameters parameters(std::vector<std::string> path) {
        CreateNodeOperation::Parameters p;
        p.rootNodeURI = kRoot;
        p.nodePath = std::move(path);
        p.nodeStore = store;
        // Passed by address, so the fixture's lock must outlive every operation; tests check
        // isHeld() afterwards to show each run released it.
        p.lock = &lock;
        return p;
    }

    // Runs the operation on this thread as a queue would: ready, then start.
    std::shared_ptr<CreateNodeOperation> run(CreateNodeOperation::Parameters p) {
        auto operation = CreateNodeOperation::make(std::move(p));
        // Callbacks are set before start() because the store answers synchronously and the whole
        // path is created inside start().
        operation->didCreateNewFolder = [this](const auto& node) { folders.push_back(node->name()); };
        operation->didCreateNewGallery = [this](const auto& node) { galleries.push_back(node->name()); };
        operation->didEncounterOverflow = [this](int overflow) { overflows.push_back(overflow); };
        EXPECT_TRUE(operation->isReady());
        operation->start();
        EXPECT_TRUE(operation->isFinished());
        return operation;
    }

    // Yields a kind only for a finished failure; nullopt covers both "no result" and success, so
    // comparing with a Kind fails in either case.
    static std::optional<Kind> failureKind(const CreateNodeOperation& operation) {
        const auto result = operation.result();
        if (!result || result->isSuccess()) return std::nullopt;
        return result->error().kind;
    }

    // A shared_ptr so a test can replace the store between iterations; parameters() reads the
    // current one on each call.
    std::shared_ptr<test::FakeNodeStore> store = std::make_shared<test::FakeNodeStore>();
    NodeCreationLock lock;
    std::vector<std::string> folders, galleries;
    std::vector<int> overflows;
};

// Every component but the last becomes a folder and the last an album, created in path order with
// the album inside A.
TEST_F(CreateNodeOperationTest, CreatesFoldersThenTheGalleryInsideThem) {
    const auto operation = run(parameters({"A", "B"}));
    ASSERT_TRUE(operation->result() && operation->result()->isSuccess());
    const auto gallery = operation->node();
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->name(), "B");
    EXPECT_EQ(gallery->nodeType(), NodeType::album);

    const auto creations = store->creations();
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].type, NodeType::folder);
    EXPECT_EQ(creations[0].parentURI, kRoot);
    EXPECT_EQ(creations[1].type, NodeType::album);
    EXPECT_EQ(creations[1].parentURI, store->children(kRoot).front()->uri());
    EXPECT_EQ(folders, std::vector<std::string>{"A"});
    EXPECT_EQ(galleries, std::vector<std::string>{"B"});
    EXPECT_FALSE(lock.isHeld());
}

// The second run asks for the same URL names, the store hands back the existing nodes, and root
// still has one child.
TEST_F(CreateNodeOperationTest, RunningAgainCreatesNothingNew) {
    run(parameters({"A", "B"}));
    const auto again = run(parameters({"A", "B"}));
    ASSERT_TRUE(again->node());
    EXPECT_EQ(store->children(kRoot).size(), 1u);
    EXPECT_EQ(again->node()->uri(), store->children(store->children(kRoot).front()->uri()).front()->uri());
}

// A count of 5000 makes A full: the gallery goes into a sibling "A (02)" with URL name "A-02", A
// stays empty, overflow 2 is reported, and the folder callback fires for both A and A (02).
TEST_F(CreateNodeOperationTest, AFullFolderOverflowsIntoANumberedSibling) {
    const std::string full = store->add(NodeType::folder, "A", "A", kRoot);
    store->setCount(full, 5000);
    const auto operation = run(parameters({"A", "B"}));
    ASSERT_TRUE(operation->node());

    const auto rootChildren = store->children(kRoot);
    ASSERT_EQ(rootChildren.size(), 2u);
    const auto sibling = rootChildren[0]->uri() == full ? rootChildren[1] : rootChildren[0];
    EXPECT_EQ(sibling->name(), "A (02)");
    EXPECT_EQ(sibling->urlName(), "A-02");
    EXPECT_TRUE(store->children(full).empty());
    ASSERT_EQ(store->children(sibling->uri()).size(), 1u);
    EXPECT_EQ(operation->node()->uri(), store->children(sibling->uri()).front()->uri());
    EXPECT_EQ(overflows, std::vector<int>{2});
    EXPECT_EQ(folders, (std::vector<std::string>{"A", "A (02)"}));
}

// A full last node gets its numbered sibling in the same folder, and the gallery callback fires
// for both.
TEST_F(CreateNodeOperationTest, AFullGalleryOverflowsBesideItself) {
    const std::string folder = store->add(NodeType::folder, "A", "A", kRoot);
    const std::string full = store->add(NodeType::album, "B", "B", folder);
    store->setCount(full, 5000);
    const auto operation = run(parameters({"A", "B"}));
    ASSERT_TRUE(operation->node());
    EXPECT_EQ(operation->node()->name(), "B (02)");
    EXPECT_EQ(store->children(folder).size(), 2u);
    EXPECT_EQ(galleries, (std::vector<std::string>{"B", "B (02)"}));
}

// 4999 is not full while 5000 and 7000 are, so the test is count >= 5000; each row starts from a
// new store and clears overflows.
TEST_F(CreateNodeOperationTest, FullMeansAtLeastTheMaximum) {
    for (const auto& [count, full] : std::vector<std::pair<int, bool>>{{4999, false}, {5000, true}, {7000, true}}) {
        SCOPED_TRACE(count);
        store = std::make_shared<test::FakeNodeStore>();
        store->setCount(store->add(NodeType::album, "B", "B", kRoot), count);
        overflows.clear();
        const auto operation = run(parameters({"B"}));
        ASSERT_TRUE(operation->node());
        EXPECT_EQ(overflows.size(), full ? 1u : 0u);
        EXPECT_EQ(operation->node()->name(), full ? "B (02)" : "B");
    }
}

// With overflow handling off no count is fetched at all, so even a 9000-image album is reused as
// it is.
TEST_F(CreateNodeOperationTest, WithoutOverflowHandlingNothingIsCounted) {
    store->setCount(store->add(NodeType::album, "B", "B", kRoot), 9000);
    auto p = parameters({"B"});
    p.handleOverflow = false;
    const auto operation = run(p);
    ASSERT_TRUE(operation->node());
    EXPECT_EQ(operation->node()->name(), "B");
    EXPECT_EQ(store->fetchCount(), 0);
}

// A 70-character name yields a sibling URL name of 60 characters ending in "-02": the base is
// shortened to keep the suffix, otherwise the URL names would match and the store would return the
// full node.
TEST_F(CreateNodeOperationTest, ALongFullNameKeepsItsSuffixSoTheSiblingDiffers) {
    const std::string longName(70, 'x');
    const auto first = run(parameters({longName}));
    ASSERT_TRUE(first->node());
    store->setCount(first->node()->uri(), 5000);
    const auto second = run(parameters({longName}));
    ASSERT_TRUE(second->node());
    EXPECT_NE(second->node()->uri(), first->node()->uri());
    EXPECT_NE(second->node()->urlName(), first->node()->urlName());
    EXPECT_TRUE(second->node()->urlName().ends_with("-02")) << second->node()->urlName();
    EXPECT_EQ(second->node()->urlName().size(), 60u);
}

// A converter that forgets the overflow in its URL names, so a numbered
// sibling clashes with the full node and the store answers with that node.
class ForgetfulConverter final : public NodeNameCoverter {
public:
    // Display names get the number but URL names ignore it, so a sibling request carries the full
    // node's URL name.
    std::string folderName(const std::string& base, int overflow) const override { return base + std::to_string(overflow); }
    std::string folderURLName(const std::string& base, int) const override { return base; }
    std::string albumName(const std::string& base, int overflow) const override { return base + std::to_string(overflow); }
    std::string albumURLName(const std::string& base, int) const override { return base; }
};

// Two creations: the first returns the existing full B, and the sibling request returns B again;
// the operation fails with unexpectedState instead of retrying.
TEST_F(CreateNodeOperationTest, ASiblingThatComesBackAsTheFullNodeEndsTheRun) {
    store->setCount(store->add(NodeType::album, "B", "B", kRoot), 5000);
    store->limitCreations(10);  // without the check the run would never end
    auto p = parameters({"B"});
    p.nameConverter = std::make_shared<ForgetfulConverter>();
    const auto operation = run(p);
    EXPECT_EQ(failureKind(*operation), Kind::unexpectedState);
    EXPECT_EQ(store->creations().size(), 2u);
    EXPECT_FALSE(lock.isHeld());
}

// The sub-cases share one store in order, so the folder A created in the first block is the one
// whose fetch fails in the second.
TEST_F(CreateNodeOperationTest, FailuresEndThePathWithTheirKind) {
    const NodeStoreError timeout = NodeStoreFailure{NodeStoreFailure::Kind::timedoutWaiting, std::nullopt};
    {
        SCOPED_TRACE("creation fails");
        store->failCreation("B", timeout);
        const auto operation = run(parameters({"A", "B"}));
        EXPECT_EQ(failureKind(*operation), Kind::errorCreatingNode);
        // The store's error is kept as the cause, so isTimeout sees the scripted timedoutWaiting.
        ASSERT_TRUE(operation->result()->error().cause);
        EXPECT_TRUE(isTimeout(*operation->result()->error().cause));
        EXPECT_EQ(store->children(kRoot).size(), 1u);  // A stays
    }
    {
        SCOPED_TRACE("count fails");
        const auto folder = store->children(kRoot).front()->uri();
        // The existing folder A is fetched for its count, and that fetch now fails on every call.
        store->failFetch(folder, TQError(TQAPIErrorType::sessionError));
        EXPECT_EQ(failureKind(*run(parameters({"A", "B"}))), Kind::errorFetchingNode);
    }
    {
        SCOPED_TRACE("count missing");
        // An explicit nullopt count means the album reports no image count, giving
        // missingChildCount.
        store->setCount(store->add(NodeType::album, "C", "C", kRoot), std::nullopt);
        EXPECT_EQ(failureKind(*run(parameters({"C"}))), Kind::missingChildCount);
    }
    {
        SCOPED_TRACE("last node of another kind");
        // The created D comes back as a folder while the last component must be an album.
        store->answerWithType(NodeType::folder);
        EXPECT_EQ(failureKind(*run(parameters({"D"}))), Kind::unexpectedState);
    }
    {
        SCOPED_TRACE("empty path");
        const auto before = store->creations().size();
        // An empty path fails before any request, so the creation log is unchanged.
        EXPECT_EQ(failureKind(*run(parameters({}))), Kind::unexpectedState);
        EXPECT_EQ(store->creations().size(), before);
    }
    EXPECT_FALSE(lock.isHeld());
}

// Cancelling from A's callback stops the run before B is requested: one creation, kind cancelled.
TEST_F(CreateNodeOperationTest, ACancelledRunStopsBeforeItsNextStep) {
    auto operation = CreateNodeOperation::make(parameters({"A", "B", "C"}));
    operation->didCreateNewFolder = [&](const auto& node) {
        if (node->name() == "A") operation->cancel();
    };
    ASSERT_TRUE(operation->isReady());
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(failureKind(*operation), Kind::cancelled);
    EXPECT_EQ(store->creations().size(), 1u);
    EXPECT_FALSE(lock.isHeld());
}

TEST_F(CreateNodeOperationTest, ACancelMidStepEndsWithItsReasonAndTheLateStepChangesNothing) {
    // Cancelled while the gallery's request is in flight: the end is
    // announced at once, and it already carries "cancelled".
    auto operation = CreateNodeOperation::make(parameters({"A", "G"}));
    // The outer optional is empty if the completion never ran; an empty inner one would mean no
    // failure was recorded at completion.
    std::optional<std::optional<Kind>> seenAtCompletion;
    operation->setCompletionBlock([&] { seenAtCompletion = failureKind(*operation); });
    operation->didCreateNewGallery = [&](const auto&) { operation->cancel(); };
    ASSERT_TRUE(operation->isReady());
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    ASSERT_TRUE(seenAtCompletion.has_value());
    EXPECT_EQ(*seenAtCompletion, Kind::cancelled);
    // The step that was in flight returned a gallery afterwards: the
    // outcome stays the one announced.
    EXPECT_EQ(failureKind(*operation), Kind::cancelled);
    // No node is exposed even though the store did return a gallery for the step in flight.
    EXPECT_EQ(operation->node(), nullptr);
    EXPECT_FALSE(lock.isHeld());
}

// reset() zeroes retryCount and runtime but keeps the finished state and result; pathComponents
// drops the empty pieces from leading, doubled and trailing slashes.
TEST_F(CreateNodeOperationTest, ResetClearsTheCountersOnly) {
    const auto operation = run(parameters({"A"}));
    operation->reset();
    EXPECT_EQ(operation->retryCount(), 0);
    EXPECT_FALSE(operation->runtime());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(operation->result());
    EXPECT_EQ(operation->identifier(), "CreateGalleryOperation");
    EXPECT_EQ(CreateNodeOperation::pathComponents("/Automatic Uploads//Trip/"),
              (std::vector<std::string>{"Automatic Uploads", "Trip"}));
}

class NodeCreationLockTest : public ::testing::Test {
protected:
    // Ticket expiry reads the current clock, so installing the ManualClock lets advanceSeconds
    // drive it; the destructor uninstalls it.
    NodeCreationLockTest() { setCurrentClock(&clock); }
    ~NodeCreationLockTest() override { setCurrentClock(nullptr); }
    ManualClock clock;
    NodeCreationLock lock;
};

// With 600 seconds per ticket only waiting tickets expire; second was granted when first was
// released, before the clock moved.
TEST_F(NodeCreationLockTest, GrantsInOrderAndExpiresWaitersOnTheClock) {
    using State = NodeCreationLock::TicketState;
    const auto first = lock.request(std::chrono::seconds(600), nullptr);
    const auto second = lock.request(std::chrono::seconds(600), nullptr);
    const auto third = lock.request(std::chrono::seconds(600), nullptr);
    EXPECT_EQ(first->state(), State::granted);
    EXPECT_EQ(second->state(), State::waiting);
    EXPECT_EQ(lock.waitingCount(), 2u);

    first->release();
    EXPECT_EQ(second->state(), State::granted);
    EXPECT_EQ(third->state(), State::waiting);

    clock.advanceSeconds(600);
    EXPECT_EQ(third->state(), State::expired);
    EXPECT_EQ(second->state(), State::granted);  // a granted ticket never expires
    EXPECT_EQ(lock.waitingCount(), 0u);
}

// Dropping a waiting ticket leaves the queue, dropping the holder grants the next one, and no
// expiry alarm stays pending afterwards.
TEST_F(NodeCreationLockTest, ADestroyedTicketGivesTheLockOnOrStopsWaiting) {
    using State = NodeCreationLock::TicketState;
    auto holder = lock.request(std::chrono::seconds(600), nullptr);
    auto leaving = lock.request(std::chrono::seconds(600), nullptr);
    const auto next = lock.request(std::chrono::seconds(600), nullptr);
    leaving.reset();
    EXPECT_EQ(lock.waitingCount(), 1u);
    holder.reset();
    EXPECT_EQ(next->state(), State::granted);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

}  // namespace
}  // namespace tolvane
