/*
 * Runs CreateNodeOperation. isReady requests a NodeCreationLock ticket the first time base
 * readiness holds, and reports ready once the ticket stops waiting; the lock's callback then
 * announces the change. main() checks the ticket and, if it was granted, createNodePath walks the
 * plan step by step, inserting a numbered sibling after any node it finds full. Every end passes
 * through finishWith, which keeps the first outcome, gives back the ticket and then finishes; a
 * concurrent cancel() can keep a cancelled outcome first. mutex_ guards ticket_, mainStarted_ and
 * result_.
 */
#include "api/nodes/create_node_operation.h"

#include "api/api_logging.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"

namespace tolvane {

namespace {

TNLogger& logger() { return TNLogger::shared(); }
const LoggingSystem& category() { return APILogging::createNodeOperation; }

// Each component gets a leading slash, so {"A", "B"} gives "/A/B" and an empty path gives "".
std::string joinedPath(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) path += "/" + component;
    return path;
}

}  // namespace

std::string CreateNodeOperationError::localizedDescription() const {
    switch (kind) {
        case Kind::errorCreatingNode: return "Failed to create a node for the path provided.";
        case Kind::errorFetchingNode: return "Failed to fetch a created node.";
        case Kind::cancelled: return "Node(s) creation was cancelled.";
        case Kind::missingChildCount: return "Node does not have information on how many child it has.";
        case Kind::timeoutWaitingForLock: return "Couldn't obtain the lock to create the requested node(s).";
        case Kind::unexpectedState: return "Encountered an unexpected state while creating the requested node(s).";
    }
    return {};
}

NodeToBeCreated::NodeToBeCreated(NodeType type, std::string name, int overflow,
                                 std::shared_ptr<const NodeNameCoverter> converter)
    : type(type),
      name(std::move(name)),
      overflow(overflow),
      nameConverter(converter ? std::move(converter) : std::make_shared<const DefaultNodeNameConverter>()) {}

std::string NodeToBeCreated::displayName() const {
    // Every type but album, page included, takes folder naming.
    return type == NodeType::album ? nameConverter->albumName(name, overflow) : nameConverter->folderName(name, overflow);
}

std::string NodeToBeCreated::urlName() const {
    return type == NodeType::album ? nameConverter->albumURLName(name, overflow)
                                   : nameConverter->folderURLName(name, overflow);
}

// Type, name and converter are copied unchanged. Numbers chain 1 → 2 → 3, and each sibling's
// overflowOf is the URI of the node just found full.
NodeToBeCreated NodeToBeCreated::nextOverflow(const std::string& fullNodeURI) const {
    NodeToBeCreated next = *this;
    next.overflow = overflow + 1;
    next.overflowOf = fullNodeURI;
    return next;
}

std::shared_ptr<CreateNodeOperation> CreateNodeOperation::make(Parameters parameters) {
    // This uses new rather than make_shared because the constructor is private.
    return std::shared_ptr<CreateNodeOperation>(new CreateNodeOperation(std::move(parameters)));
}

std::vector<std::string> CreateNodeOperation::pathComponents(const std::string& relativePath) {
    std::vector<std::string> components;
    // "/Automatic Uploads//Trip/" gives {"Automatic Uploads", "Trip"}.
    for (const auto piece : splitText(relativePath, '/')) {
        if (!piece.empty()) components.emplace_back(piece);
    }
    return components;
}

CreateNodeOperation::CreateNodeOperation(Parameters parameters) : parameters_(std::move(parameters)) {
    // A null lock means the process-wide shared lock.
    if (!parameters_.lock) parameters_.lock = &NodeCreationLock::shared();
    setInfo(parameters_.info);
    setAllowedConditions(parameters_.allowedConditions);
}

bool CreateNodeOperation::isReady() const {
    if (!AsynchronousOperation::isReady()) return false;
    // No ticket is requested here, so main() finds none and ends as cancelled.
    if (isCancelled()) return true;  // let a queue start it so it can end
    std::shared_ptr<NodeCreationLock::Ticket> ticket;
    {
        std::lock_guard guard(mutex_);
        // Only the first call requests a ticket; later calls reuse ticket_, which is mutable
        // because isReady is const.
        if (!ticket_) {
            // The callback holds only a weak pointer, so a queued ticket does not keep the
            // operation alive. If the operation is gone by then, the callback does nothing.
            std::weak_ptr<const Operation> weakSelf = weak_from_this();
            ticket_ = parameters_.lock->request(kLockWaitLimit, [weakSelf] {
                auto self = std::const_pointer_cast<Operation>(weakSelf.lock());
                if (auto operation = std::dynamic_pointer_cast<CreateNodeOperation>(self)) operation->lockSettled();
            });
        }
        ticket = ticket_;
    }
    // Ticket state is read outside mutex_, since state() takes the lock's own mutex. Granted,
    // expired and released all count as ready, and main() tells them apart.
    return ticket->state() != NodeCreationLock::TicketState::waiting;
}

// Runs on the lock's executor once the ticket is granted or expires.
void CreateNodeOperation::lockSettled() { announceReadinessChange(); }

void CreateNodeOperation::main() {
    std::shared_ptr<NodeCreationLock::Ticket> ticket;
    {
        std::lock_guard guard(mutex_);
        // Once this is set, cancel() no longer releases the ticket itself. From here on, only
        // finishWith gives it back.
        mainStarted_ = true;
        ticket = ticket_;
    }
    // No ticket means isReady never asked for one, which happens when the operation was cancelled
    // first. That case reads as released and ends as cancelled.
    const auto state = ticket ? ticket->state() : NodeCreationLock::TicketState::released;
    if (state == NodeCreationLock::TicketState::expired) {
        finishWith(Outcome::failure({CreateNodeOperationError::Kind::timeoutWaitingForLock, std::nullopt}));
        return;
    }
    if (state != NodeCreationLock::TicketState::granted) {
        // Only a cancellation withdraws the ticket before main().
        finishWith(Outcome::failure({CreateNodeOperationError::Kind::cancelled, std::nullopt}));
        return;
    }
    createNodePath();
}

void CreateNodeOperation::cancel() {
    std::shared_ptr<NodeCreationLock::Ticket> unused;
    {
        std::lock_guard guard(mutex_);
        // Before main() starts, an unused ticket is withdrawn here. After that, the running path
        // keeps it.
        if (!mainStarted_) unused = ticket_;
    }
    AsynchronousOperation::cancel();
    // Released outside mutex_, because release takes the lock's mutex and may grant the next
    // waiter.
    if (unused) unused->release();
    // A run cut off mid-step ends now, as cancelled, so whoever waits for its
    // end reads why. The step in flight keeps the lock until it returns, so
    // no other creation can race the node it may still make.
    if (state() == OperationState::executing &&
        keepResult(Outcome::failure({CreateNodeOperationError::Kind::cancelled, std::nullopt}))) {
        // keepResult returns false when finishWith already stored an outcome, so finish() never
        // runs twice from these two paths.
        finish();
    }
}

void CreateNodeOperation::reset() {
    setRetryCount(0);
    setRuntime(std::nullopt);
}

std::optional<CreateNodeOperation::Outcome> CreateNodeOperation::result() const {
    std::lock_guard guard(mutex_);
    return result_;
}

std::shared_ptr<const Node> CreateNodeOperation::node() const {
    std::lock_guard guard(mutex_);
    // Null while the operation runs and after any failure.
    if (!result_ || !result_->isSuccess()) return nullptr;
    return result_->value();
}

bool CreateNodeOperation::keepResult(Outcome outcome) {
    std::lock_guard guard(mutex_);
    // The first outcome wins; later ones are dropped.
    if (result_) return false;
    result_ = std::move(outcome);
    return true;
}

// The lock goes back before the operation announces its end, so whoever
// waits for the end (or for the lock) sees it free. A run that a cancel has
// already ended keeps that outcome: its end was announced with it.
void CreateNodeOperation::finishWith(Outcome outcome) {
    const bool first = keepResult(std::move(outcome));
    std::shared_ptr<NodeCreationLock::Ticket> ticket;
    {
        std::lock_guard guard(mutex_);
        ticket = ticket_;
    }
    // Released even when a cancel already ended the run, since the run still held the lock until
    // now.
    if (ticket) ticket->release();
    if (first) finish();
}

std::vector<NodeToBeCreated> CreateNodeOperation::plan() const {
    std::vector<NodeToBeCreated> steps;
    const auto& path = parameters_.nodePath;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // For nodePath {"Automatic Uploads", "Trip"} with an album as the final type, the plan is
        // folder "Automatic Uploads" (1), then album "Trip" (1). An empty path gives no steps.
        const NodeType type = i + 1 == path.size() ? parameters_.finalNodeType : NodeType::folder;
        steps.emplace_back(type, path[i], 1, parameters_.nameConverter);
    }
    return steps;
}

void CreateNodeOperation::createNodePath() {
    // The parent advances only through folders that are not full.
    std::string parent = parameters_.rootNodeURI;
    std::vector<std::shared_ptr<const Node>> created;
    std::vector<NodeToBeCreated> steps = plan();

    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Checked between steps only. A cancel during a store call has already finished the
        // operation, and this check then just gives the lock back.
        if (isCancelled()) {
            logger().info(category(), "Operation to create nodes with path [{}] cancelled.", joinedPath(parameters_.nodePath));
            finishWith(Outcome::failure({CreateNodeOperationError::Kind::cancelled, std::nullopt}));
            return;
        }
        // This is a copy, not a reference, because the insert below may reallocate `steps` and
        // leave a reference dangling.
        const NodeToBeCreated step = steps[i];
        const std::string name = step.displayName();
        const std::string urlName = step.urlName();
        logger().info(category(), "Creating a {} with name \"{}\" and urlName \"{}\"", rawValue(step.type), name, urlName);

        auto createdNode =
            parameters_.nodeStore->createNodeWaiting(step.type, parameters_.privacyLevel, name, urlName, parent);
        if (createdNode.isFailure()) {
            finishWith(Outcome::failure({CreateNodeOperationError::Kind::errorCreatingNode, createdNode.error()}));
            return;
        }
        const auto node = createdNode.value();
        // A numbered sibling that comes back as the very node it stands in
        // for (its URL name clashed with the full node's) would plan the
        // next sibling, get the same node again, and so on for ever.
        if (step.overflowOf && node->uri() == *step.overflowOf) {
            logger().error(category(), "Overflow [{}] of {} [{}] resolved to the full node itself.", name,
                           rawValue(step.type), step.name);
            finishWith(Outcome::failure({CreateNodeOperationError::Kind::unexpectedState, std::nullopt}));
            return;
        }
        created.push_back(node);

        bool overflowed = false;
        // With 5000 as the limit, an album "Trip" holding 5000 images gets step "Trip" (2)
        // inserted right after it. The next iteration creates that step under the same parent, and
        // if it is full too, (3) follows.
        if (parameters_.handleOverflow) {
            const auto count = childCount(*node);
            if (count.isFailure()) {
                finishWith(Outcome::failure(count.error()));
                return;
            }
            if (count.value() >= parameters_.maxChildrenPerNode) {
                NodeToBeCreated next = step.nextOverflow(node->uri());
                logger().info(category(), "{} [{}] is full. Creating overflow [{}]", rawValue(step.type), name,
                              next.displayName());
                const int overflow = next.overflow;
                steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(next));
                // The callback gets the new sibling's number, such as 2.
                if (didEncounterOverflow) didEncounterOverflow(overflow);
                overflowed = true;
            }
        }

        switch (step.type) {
            case NodeType::folder:
                if (didCreateNewFolder) didCreateNewFolder(node);
                // A full folder does not become the parent. Its sibling is created under the same
                // parent, and the sibling becomes the parent of the remaining steps.
                if (!overflowed) parent = node->uri();
                break;
            case NodeType::album:
                if (didCreateNewGallery) didCreateNewGallery(node);
                break;
            case NodeType::page:
                break;
        }
    }

    // After a full final node, the last node created is its numbered sibling. An empty plan, or a
    // store returning another type, ends here as unexpectedState.
    if (created.empty() || created.back()->nodeType() != parameters_.finalNodeType) {
        logger().error(category(), "Last node created is not a {} as expected.", rawValue(parameters_.finalNodeType));
        finishWith(Outcome::failure({CreateNodeOperationError::Kind::unexpectedState, std::nullopt}));
        return;
    }
    finishWith(Outcome::success(created.back()));
}

// A folder counts its children, an album its images, and a page counts 0, so a page never
// overflows. A count the store leaves absent fails the whole operation with missingChildCount.
Result<int, CreateNodeOperationError> CreateNodeOperation::childCount(const Node& node) {
    using Counted = Result<int, CreateNodeOperationError>;
    const auto fetchFailed = [](const NodeStoreError& error) {
        return Counted::failure({CreateNodeOperationError::Kind::errorFetchingNode, error});
    };
    const auto missing = [] { return Counted::failure({CreateNodeOperationError::Kind::missingChildCount, std::nullopt}); };
    switch (node.nodeType()) {
        case NodeType::folder: {
            const auto folder = parameters_.nodeStore->fetchFolderWaiting(node.uri());
            if (folder.isFailure()) return fetchFailed(folder.error());
            const auto count = folder.value()->childCount();
            return count ? Counted::success(*count) : missing();
        }
        case NodeType::album: {
            const auto album = parameters_.nodeStore->fetchAlbumWaiting(node.uri());
            if (album.isFailure()) return fetchFailed(album.error());
            const auto count = album.value()->imageCount();
            return count ? Counted::success(*count) : missing();
        }
        case NodeType::page:
            return Counted::success(0);
    }
    return missing();
}

}  // namespace tolvane
