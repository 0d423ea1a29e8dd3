#pragma once
// The network operation that makes sure a path of nodes exists below a root
// node: every component but the last becomes a folder, the last a node of
// the requested kind (a gallery for automatic uploads). With overflow
// handling on, a node that already holds `maxChildrenPerNode` children or
// more gets a numbered sibling ("Trip (02)", URL name "Trip-02") and the
// path continues in the sibling. Creating a node that already exists gives
// the existing node back, so running the operation again creates nothing.
//
// One path creation runs at a time in the process (NodeCreationLock). The
// operation waits for the lock before it counts as ready, so the scheduler
// never spends one of its slots on a creation that is only waiting; a lock
// not obtained within 600 seconds ends it with timeoutWaitingForLock. Once
// started, main() runs the whole path on its thread, one blocking store call
// per step (plus one count per step with overflow handling).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/model/node_name_converter.h"
#include "api/model/node_protocols.h"
#include "api/nodes/node_creation_lock.h"
#include "api/nodes/node_store.h"
#include "core/perishable.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"

namespace tolvane {

struct CreateNodeOperationError {
    enum class Kind { errorCreatingNode, errorFetchingNode, cancelled, missingChildCount, timeoutWaitingForLock, unexpectedState };
    Kind kind;
    std::optional<NodeStoreError> cause;  // errorCreatingNode, errorFetchingNode

    // "Failed to create a node for the path provided.", ...
    std::string localizedDescription() const;
};

// One step of the plan: a node to create, by base name and overflow number
// (1 for the first node of the name).
struct NodeToBeCreated {
    NodeToBeCreated(NodeType type, std::string name, int overflow,
                    std::shared_ptr<const NodeNameCoverter> nameConverter = nullptr);

    NodeType type;
    std::string name;
    int overflow;
    std::shared_ptr<const NodeNameCoverter> nameConverter;  // never null
    // For a numbered sibling: the URI of the full node it stands in for.
    std::optional<std::string> overflowOf;

    std::string displayName() const;
    std::string urlName() const;
    // The next numbered sibling of this step, standing in for `fullNodeURI`.
    NodeToBeCreated nextOverflow(const std::string& fullNodeURI) const;
};

class CreateNodeOperation final : public AsynchronousOperation,
                                  public NetworkOperation,
                                  public NodeProvider,
                                  public ResultProvider<std::shared_ptr<const Node>, CreateNodeOperationError> {
public:
    static constexpr const char* kIdentifier = "CreateGalleryOperation";
    static constexpr std::chrono::seconds kLockWaitLimit{600};

    struct Parameters {
        std::string rootNodeURI;
        // The path's components, in order, are the display base names.
        std::vector<std::string> nodePath;
        NodeType finalNodeType = NodeType::album;
        NodePrivacyLevel privacyLevel = NodePrivacyLevel::unlisted;
        std::shared_ptr<const NodeNameCoverter> nameConverter;  // none: DefaultNodeNameConverter
        bool handleOverflow = true;
        int maxChildrenPerNode = 5000;
        std::shared_ptr<NodeStore> nodeStore;
        OperationInfo info;
        RunnableConditions allowedConditions;
        // The lock to wait for; none: NodeCreationLock::shared().
        NodeCreationLock* lock = nullptr;
    };

    static std::shared_ptr<CreateNodeOperation> make(Parameters parameters);
    // The components of a relative path ("Automatic Uploads/Trip"), empty
    // ones skipped, as `nodePath` takes them.
    static std::vector<std::string> pathComponents(const std::string& relativePath);

    // Called on the operation's thread, in step order.
    std::function<void(const std::shared_ptr<const Node>&)> didCreateNewFolder;
    std::function<void(const std::shared_ptr<const Node>&)> didCreateNewGallery;
    std::function<void(int overflow)> didEncounterOverflow;

    std::string identifier() const override { return kIdentifier; }
    // Base readiness, and the lock granted (or the wait for it expired).
    // Asks for the lock the first time the rest of readiness holds.
    bool isReady() const override;
    void main() override;
    // Withdraws a lock not yet used; while executing, finishes at once (the
    // path notices the cancellation before its next step).
    void cancel() override;
    // retryCount 0 and runtime absent; state and result stay.
    void reset() override;
    std::optional<Outcome> result() const override;
    std::shared_ptr<const Node> node() const override;

    const Parameters& parameters() const { return parameters_; }
    // The planned path, for diagnostics: one step per component.
    std::vector<NodeToBeCreated> plan() const;

private:
    explicit CreateNodeOperation(Parameters parameters);

    void createNodePath();
    Result<int, CreateNodeOperationError> childCount(const Node& node);
    void finishWith(Outcome outcome);
    // Keeps the first outcome only: false when one was already kept.
    bool keepResult(Outcome outcome);
    void lockSettled();

    Parameters parameters_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<NodeCreationLock::Ticket> ticket_;
    bool mainStarted_ = false;
    std::optional<Outcome> result_;
};

}  // namespace tolvane
