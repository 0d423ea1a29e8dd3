#pragma once
// Operation: a unit of work with dependencies, cancellation, a completion
// block and a three-state life cycle (ready, executing, finished). It is our
// stand-in for the desktop platform's operation class; OperationQueue runs it.
//
// State changes are announced to std::function observers in place of
// key-value observation: for every assignment of the state the observers see
// will-change for the new state's key, will-change for the old state's key,
// then (after the value is stored) did-change for the old key and did-change
// for the new key. A queue re-reads readiness and counts an operation as
// running until it sees did-change "isFinished".
//
// Finishing is final and happens once: a second assignment of `finished`
// (for example from work that completes after the operation was cancelled
// and already finished) changes nothing, sends no notices and does not run
// the completion block again. Only an explicit return to `ready` (an owner
// reusing the object) leaves `finished`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

enum class OperationState { ready, executing, finished };

// The keys whose changes observers are told about.
enum class OperationKey { isReady, isExecuting, isFinished, isCancelled };
enum class ChangePhase { willChange, didChange };

// "isReady", "isExecuting", "isFinished", "isCancelled".
const char* keyName(OperationKey key);
// The key that a state stands for: ready "isReady", executing "isExecuting",
// finished "isFinished".
OperationKey keyForState(OperationState state);

using OperationObserver = std::function<void(OperationKey, ChangePhase)>;
using ObserverToken = std::uint64_t;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Readiness as the platform defines it: every dependency has finished,
    // or this operation is cancelled (so a queue can start it and let it end).
    virtual bool isReady() const;
    bool isExecuting() const { return currentState() == OperationState::executing; }
    bool isFinished() const { return currentState() == OperationState::finished; }
    bool isCancelled() const { return cancelled_.load(); }
    // False for work that ends when main() returns; true for work that ends
    // later, when the operation assigns `finished` itself.
    virtual bool isAsynchronous() const { return false; }

    // Runs the operation on the calling thread. The plain form: a cancelled
    // operation finishes without running main(); otherwise executing, main(),
    // finished. Starting an operation that is no longer ready does nothing.
    virtual void start();
    virtual void main() {}
    // Marks the operation cancelled and tells observers that readiness may
    // have changed. It does not change the state.
    virtual void cancel();

    // Dependencies are held strongly. An operation is watched so that its
    // end makes its dependents re-announce readiness. No cycles.
    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the finishing thread, after the did-change notices of
    // `finished`; the block is let go when it runs (which also breaks cycles
    // of blocks that hold their operation).
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    // Observers may be called on any thread. Notices of one operation's state
    // changes never overlap; readiness hints (cancellation, a dependency
    // finishing, a cleared start delay) may arrive from other threads.
    ObserverToken addObserver(OperationObserver observer);
    void removeObserver(ObserverToken token);

    std::string name() const;
    void setName(std::string name);

    // Among operations that are ready in the same queue, a higher priority
    // starts first; equal priorities start in the order they were added.
    // Set it before the operation is queued.
    static constexpr int veryLowQueuePriority = -8;
    static constexpr int lowQueuePriority = -4;
    static constexpr int normalQueuePriority = 0;
    static constexpr int highQueuePriority = 4;
    int queuePriority() const { return queuePriority_.load(); }
    void setQueuePriority(int priority) { queuePriority_.store(priority); }

protected:
    Operation();

    OperationState currentState() const;
    // Assigns the state with its notices (see the top of this file). Returns
    // false, sending nothing, when the assignment is refused: `finished` is
    // final except for a return to `ready`.
    bool assignState(OperationState newState);
    // Every dependency finished (the platform's own readiness part).
    bool dependenciesFinished() const;
    // Tells observers that isReady may answer differently now.
    void announceReadinessChange();

private:
    void notify(OperationKey key, ChangePhase phase);

    mutable std::mutex mutex_;               // guards the fields below
    OperationState state_ = OperationState::ready;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::map<const Operation*, ObserverToken> dependencyWatches_;
    std::function<void()> completionBlock_;
    std::map<ObserverToken, std::shared_ptr<OperationObserver>> observers_;
    ObserverToken nextToken_ = 1;
    std::string name_;

    std::atomic<bool> cancelled_{false};
    std::atomic<int> queuePriority_{normalQueuePriority};
    // Serialises whole state assignments (notices included) so that each
    // change is observed once and in order; recursive so an observer may
    // assign the state of the same operation from inside a notice.
    std::recursive_mutex transitionMutex_;
};

// A plain operation whose work is one function, run by main().
class BlockOperation final : public Operation {
public:
    static std::shared_ptr<BlockOperation> make(std::function<void()> work);
    void main() override;

private:
    explicit BlockOperation(std::function<void()> work) : work_(std::move(work)) {}
    std::function<void()> work_;
};

}  // namespace tolvane
