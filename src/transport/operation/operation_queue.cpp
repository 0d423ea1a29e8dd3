/*
 * Keeps a list of added operations and starts the ready ones on its own concurrent executor,
 * counting each as running until it reports finished. Operations reach the queue only through
 * observers bound to Shared. A change to isReady calls pump. A change to isFinished calls
 * finished, which drops the entry, frees its slot and pumps again. All lists and counts sit in
 * Shared under one mutex, and waitUntilAllOperationsAreFinished sleeps on a condition that
 * finished signals once the list is empty. The destructor clears the executor pointer first, so
 * pump starts nothing more while the executor winds down.
 */
#include "transport/operation/operation_queue.h"

#include <algorithm>

namespace tolvane {

// What the operations' observers reach. Observers hold it weakly, so an
// operation that ends after its queue is gone touches nothing.
struct OperationQueue::Shared {
    // One added operation, with the observer token needed to detach from it and whether the queue
    // has started it.
    struct Entry {
        std::shared_ptr<Operation> operation;
        ObserverToken token = 0;
        // Set once, by pump, so an entry is never handed to the executor twice.
        bool started = false;
    };

    mutable std::mutex mutex;
    std::condition_variable emptied;
    std::vector<Entry> entries;
    // The number of entries whose started flag is set; it never exceeds width.
    std::size_t running = 0;
    // Copied from the queue's width_, which is at least 1.
    std::size_t width = 1;
    Executor* executor = nullptr;  // cleared when the queue closes

    // Starts ready operations while slots are free: the highest queue
    // priority first, then the earliest added.
    void pump() {
        std::lock_guard lock(mutex);
        if (!executor || running >= width) return;
        // Pointers into entries stay valid because the mutex is held and nothing is added or
        // erased until the loop ends.
        std::vector<Entry*> ready;
        for (auto& entry : entries) {
            if (!entry.started && entry.operation->isReady()) ready.push_back(&entry);
        }
        // stable_sort keeps the order of addition among equal priorities. For example, priorities
        // 0, 5, 0 in that order start as the second, then the first, then the third.
        std::stable_sort(ready.begin(), ready.end(), [](const Entry* left, const Entry* right) {
            return left->operation->queuePriority() > right->operation->queuePriority();
        });
        for (Entry* entry : ready) {
            if (running >= width) break;
            entry->started = true;
            ++running;
            // The block owns a shared_ptr, so the operation lives until start has run. start runs
            // later on an executor thread, not under this mutex.
            executor->async([operation = entry->operation] { operation->start(); });
        }
    }

    // The operation is found by address, because the observer holds only a raw pointer to identify
    // it.
    void finished(const Operation* operation) {
        {
            std::lock_guard lock(mutex);
            auto found = std::find_if(entries.begin(), entries.end(),
                                      [&](const Entry& entry) { return entry.operation.get() == operation; });
            // An operation that is no longer listed, for example after a repeated notice, is
            // ignored.
            if (found == entries.end()) return;
            // An operation that finishes without ever being started, such as one cancelled while
            // waiting, held no slot.
            if (found->started) --running;
            found->operation->removeObserver(found->token);
            entries.erase(found);
            if (entries.empty()) emptied.notify_all();
        }
        // pump is called after the lock is released, since pump takes the same non-recursive
        // mutex.
        pump();
    }
};

OperationQueue::OperationQueue(std::string name, std::size_t maxConcurrentOperationCount)
    : name_(std::move(name)),
      width_(std::max<std::size_t>(maxConcurrentOperationCount, 1)),
      shared_(std::make_shared<Shared>()),
      executor_(std::make_unique<ConcurrentExecutor>(name_, width_)) {
    shared_->width = width_;
    shared_->executor = executor_.get();
}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->executor = nullptr;
        // Observers are detached under the lock, and because the executor pointer is null, no
        // notice that arrives in between can start anything.
        for (auto& entry : shared_->entries) entry.operation->removeObserver(entry.token);
    }
    // Destroying the executor has to wait for any start already handed over, so this comes last.
    executor_.reset();  // lets starts already handed over run, then joins
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    addOperations({std::move(operation)});
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations) {
    // The observers hold Shared weakly, so they do not keep it alive after the queue is gone.
    std::weak_ptr<Shared> weakShared = shared_;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& operation : operations) {
            if (!operation || operation->isFinished()) continue;
            bool present = std::any_of(shared_->entries.begin(), shared_->entries.end(),
                                       [&](const Shared::Entry& entry) { return entry.operation == operation; });
            if (present) continue;
            // The raw pointer is only an identity for finished to look up. It is never
            // dereferenced by the observer.
            const Operation* raw = operation.get();
            ObserverToken token = operation->addObserver([weakShared, raw](OperationKey key, ChangePhase phase) {
                // Only didChange notices act, because by then the new value can be read.
                if (phase != ChangePhase::didChange) return;
                auto shared = weakShared.lock();
                if (!shared) return;
                if (key == OperationKey::isFinished) {
                    shared->finished(raw);
                } else if (key == OperationKey::isReady) {
                    shared->pump();
                }
            });
            // Finished after the check above but before the observer was in
            // place: its "isFinished" notice is gone, so it must not wait here.
            if (operation->isFinished()) {
                operation->removeObserver(token);
                continue;
            }
            shared_->entries.push_back({operation, token, false});
        }
    }
    // The lock is released first, because pump locks the mutex itself. A batch that adds nothing
    // still pumps.
    shared_->pump();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(shared_->entries.size());
    for (const auto& entry : shared_->entries) result.push_back(entry.operation);
    return result;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries.size();
}

std::size_t OperationQueue::runningCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

void OperationQueue::cancelAllOperations() {
    // The list is copied under the lock and cancelled outside it, so each cancel may finish an
    // operation and re-enter finished without deadlock.
    for (const auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(shared_->mutex);
    // The predicate guards against spurious wakeups and returns at once when the list is already
    // empty.
    shared_->emptied.wait(lock, [&] { return shared_->entries.empty(); });
}

}  // namespace tolvane
