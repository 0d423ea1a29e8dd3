/*
 * Implements the operation life cycle. State, dependencies, observers, completion block and name
 * live behind mutex_. assignState also holds transitionMutex_ across a whole change, so its four
 * notices arrive in order; the completion block runs after both locks are released. Dependencies
 * are linked through observers: addDependency turns a dependency's did-change "isFinished" into a
 * readiness notice on the dependent. removeDependency and the destructor take that watch away.
 * notify snapshots the observers under the lock and calls them outside it.
 */
#include "transport/operation/operation.h"

#include <algorithm>

namespace tolvane {

const char* keyName(OperationKey key) {
    switch (key) {
        case OperationKey::isReady: return "isReady";
        case OperationKey::isExecuting: return "isExecuting";
        case OperationKey::isFinished: return "isFinished";
        case OperationKey::isCancelled: return "isCancelled";
    }
    return "";
}

OperationKey keyForState(OperationState state) {
    switch (state) {
        case OperationState::ready: return OperationKey::isReady;
        case OperationState::executing: return OperationKey::isExecuting;
        case OperationState::finished: return OperationKey::isFinished;
    }
    return OperationKey::isReady;
}

Operation::Operation() = default;

Operation::~Operation() {
    // Stop watching the dependencies (still alive: held strongly here).
    for (const auto& dependency : dependencies_) {
        auto watch = dependencyWatches_.find(dependency.get());
        if (watch != dependencyWatches_.end()) dependency->removeObserver(watch->second);
    }
}

// A cancelled operation counts as ready even with unfinished dependencies, so a queue starts it
// and it can finish.
bool Operation::isReady() const { return isCancelled() || dependenciesFinished(); }

bool Operation::dependenciesFinished() const {
    for (const auto& dependency : dependencies()) {
        if (!dependency->isFinished()) return false;
    }
    return true;
}

void Operation::start() {
    if (currentState() != OperationState::ready) return;
    if (isCancelled()) {
        assignState(OperationState::finished);
        return;
    }
    // Refused only if another thread finished the operation after the check above.
    if (!assignState(OperationState::executing)) return;
    main();
    // The plain form ends when main() returns; asynchronous subclasses override start() instead.
    assignState(OperationState::finished);
}

void Operation::cancel() {
    // exchange makes a second cancel() a no-op that sends no notices.
    if (cancelled_.exchange(true)) return;
    notify(OperationKey::isCancelled, ChangePhase::willChange);
    notify(OperationKey::isCancelled, ChangePhase::didChange);
    // isReady depends on isCancelled, so a queue must re-read readiness.
    announceReadinessChange();
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this) return;
    {
        std::lock_guard lock(mutex_);
        // A duplicate is ignored, so each dependency has at most one watch.
        if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end()) return;
        dependencies_.push_back(operation);
    }
    // The watch holds this operation weakly: a dependency never keeps its
    // dependents alive.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    ObserverToken token = operation->addObserver([weakSelf](OperationKey key, ChangePhase phase) {
        if (key != OperationKey::isFinished || phase != ChangePhase::didChange) return;
        if (auto dependent = weakSelf.lock()) dependent->announceReadinessChange();
    });
    std::lock_guard lock(mutex_);
    // The token is recorded only after the observer exists, under the lock taken again.
    dependencyWatches_[operation.get()] = token;
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    // 0 means "no watch"; tokens start at 1, so 0 is never a real token.
    ObserverToken token = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(dependencies_.begin(), dependencies_.end(), operation);
        if (found == dependencies_.end()) return;
        dependencies_.erase(found);
        auto watch = dependencyWatches_.find(operation.get());
        if (watch != dependencyWatches_.end()) {
            token = watch->second;
            dependencyWatches_.erase(watch);
        }
    }
    // Called after this operation's lock is released, so two operations' mutexes are never held at
    // once.
    if (token != 0) operation->removeObserver(token);
    // With one dependency fewer, the operation may now be ready.
    announceReadinessChange();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(mutex_);
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(mutex_);
    return completionBlock_;
}

ObserverToken Operation::addObserver(OperationObserver observer) {
    std::lock_guard lock(mutex_);
    // Tokens only increase and are never reused, so a stale token cannot remove a newer observer.
    ObserverToken token = nextToken_++;
    // Stored as shared_ptr so notify can keep a callable alive after removeObserver erases it.
    observers_.emplace(token, std::make_shared<OperationObserver>(std::move(observer)));
    return token;
}

void Operation::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

std::string Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

OperationState Operation::currentState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool Operation::assignState(OperationState newState) {
    std::unique_lock transition(transitionMutex_);
    OperationState oldState = currentState();
    // finished to finished is refused, while finished to ready is allowed. For ready to executing
    // the notices are: will "isExecuting", will "isReady", store, did "isReady", did
    // "isExecuting".
    if (oldState == OperationState::finished && newState != OperationState::ready) return false;

    notify(keyForState(newState), ChangePhase::willChange);
    notify(keyForState(oldState), ChangePhase::willChange);
    {
        std::lock_guard lock(mutex_);
        state_ = newState;
    }
    notify(keyForState(oldState), ChangePhase::didChange);
    notify(keyForState(newState), ChangePhase::didChange);
    // Released before the completion block runs, so the block may start other work without holding
    // this lock.
    transition.unlock();

    if (newState == OperationState::finished) {
        std::function<void()> completion;
        {
            std::lock_guard lock(mutex_);
            // Moved out and cleared under the lock, so the block runs once. It runs again only if
            // it is set anew after a return to ready.
            completion = std::move(completionBlock_);
            completionBlock_ = nullptr;
        }
        if (completion) completion();
    }
    return true;
}

void Operation::announceReadinessChange() {
    notify(OperationKey::isReady, ChangePhase::willChange);
    notify(OperationKey::isReady, ChangePhase::didChange);
}

void Operation::notify(OperationKey key, ChangePhase phase) {
    std::vector<std::shared_ptr<OperationObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        observers.reserve(observers_.size());
        for (const auto& entry : observers_) observers.push_back(entry.second);
    }
    // Called without mutex_ held, so an observer may call back into the operation. An observer
    // removed after the snapshot may still receive this one notice.
    for (const auto& observer : observers) (*observer)(key, phase);
}

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> work) {
    // Plain new, because the private constructor is out of std::make_shared's reach.
    return std::shared_ptr<BlockOperation>(new BlockOperation(std::move(work)));
}

void BlockOperation::main() {
    // An empty function leaves main() with nothing to do.
    if (work_) work_();
}

}  // namespace tolvane
