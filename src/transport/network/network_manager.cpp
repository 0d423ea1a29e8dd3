/*
 * Holds network operations on a waiting list until their allowed conditions (health, connection
 * type, power) permit them, then hands them to a bounded operation queue. The waiting list is
 * touched only by tasks on a serial barrier executor, and every change to it goes through that
 * executor: adds, cancels, condition changes and passes. A pass is asked for when an operation is
 * added or cancelled, when reachability or power changes, when conditions are updated, and when a
 * queued operation finishes while others wait. Waiting operations that get cancelled are started
 * so that the operation base finishes them. All shared state lives in State, which callbacks reach
 * only through weak pointers.
 */
#include "transport/network/network_manager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/logging/tn_logger.h"
#include "platform/executor.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "transport/network/runnable_evaluation.h"
#include "transport/operation/network_error.h"
#include "transport/operation/operation_queue.h"

namespace tolvane {

namespace {
// The queue never runs more than this many operations at once.
constexpr std::size_t kConcurrentOperations = NetworkManager::maxConcurrentOperations;

// Gives null for an operation of any other type; lists that mix types are filtered with it.
NetworkOperation* asNetworkOperation(const std::shared_ptr<Operation>& operation) {
    return dynamic_cast<NetworkOperation*>(operation.get());
}
}  // namespace

// Everything the manager's callbacks reach. Completion blocks, observers and
// executor tasks hold it weakly, so an operation that ends after the manager
// is gone touches nothing of it.
struct NetworkManager::State : std::enable_shared_from_this<State> {
    // `network` points into the same object that `operation` owns, so it stays valid for as long
    // as the entry holds the operation.
    struct Waiting {
        std::shared_ptr<Operation> operation;
        NetworkOperation* network;
        ObserverToken cancelWatch;
    };

    const void* owner = nullptr;  // the manager, as the notifications' object
    std::shared_ptr<NetworkReachability> reachability;
    std::shared_ptr<PowerManager> powerManager;

    // Health can be set from any thread and is read during barrier passes.
    mutable std::mutex healthMutex;
    NetworkHealth networkHealth = NetworkHealth::good;

    // Power notifications and direct calls may come from different threads; this lock guards the
    // previous reading.
    std::mutex powerMutex;
    std::optional<PowerState> previousPowerState;

    std::unique_ptr<OperationQueue> queue;
    // Guards the pointer only; the barrier's own tasks never take it while
    // the destructor joins the executor.
    std::mutex barrierMutex;
    std::unique_ptr<SerialExecutor> barrier;

    // Barrier thread only.
    std::vector<Waiting> waiting;
    // The list's length, read off the barrier: an operation that ends while
    // nothing waits has no pass to ask for, and costs the barrier no wake-up.
    std::atomic<std::size_t> waitingCount{0};

    // Called after every change to `waiting`; the release store pairs with the acquire load in
    // operationDidFinish.
    void countWaiting() { waitingCount.store(waiting.size(), std::memory_order_release); }

    NetworkType networkType() const {
        // Without a reachability source the connection counts as unavailable, so only conditions
        // that accept no network can pass.
        switch (reachability ? reachability->currentConnection() : ReachabilityConnection::unavailable) {
            case ReachabilityConnection::unavailable: return NetworkType::none;
            case ReachabilityConnection::wifi: return NetworkType::wifi;
            case ReachabilityConnection::cellular: return NetworkType::cellular;
        }
        return NetworkType::none;
    }

    NetworkHealth health() const {
        std::lock_guard lock(healthMutex);
        return networkHealth;
    }

    // Runs `work` on the barrier; dropped once the manager is closing.
    void onBarrier(std::function<void(State&)> work) {
        // The weak capture makes a submitted task do nothing if the state is gone by the time it
        // runs.
        std::weak_ptr<State> weak = weak_from_this();
        // Submitting under the lock means the destructor, which takes the executor out under the
        // same lock, cannot free it during a submit; after that every call is dropped.
        std::lock_guard lock(barrierMutex);
        if (!barrier) return;
        barrier->async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // Blocks until `work` has run on the barrier (inline when called there).
    void onBarrierAndWait(const std::function<void(State&)>& work) {
        SerialExecutor* executor = nullptr;
        {
            std::lock_guard lock(barrierMutex);
            executor = barrier.get();
        }
        // The wait happens outside the lock: barrier work that calls onBarrier takes barrierMutex,
        // and waiting while holding it would deadlock against that work.
        if (executor) executor->sync([&] { work(*this); });
    }

    // Always asynchronous, so any thread (including the barrier itself, or an observer firing
    // inside a cancel) may call it without blocking.
    void processWaitingOperations() {
        onBarrier([](State& self) { self.startRunnableOperations(); });
    }

    void enqueueWaiting(std::shared_ptr<Operation> operation, NetworkOperation* network) {
        // An owner may cancel the operation itself while it waits: a pass
        // then takes it out and lets it finish.
        std::weak_ptr<State> weak = weak_from_this();
        // Only the didChange phase of the cancellation key triggers a pass; every other key and
        // phase is ignored.
        ObserverToken watch = operation->addObserver([weak](OperationKey key, ChangePhase phase) {
            if (key != OperationKey::isCancelled || phase != ChangePhase::didChange) return;
            if (auto self = weak.lock()) self->processWaitingOperations();
        });
        std::string identifier = network->identifier();
        waiting.push_back({std::move(operation), network, watch});
        countWaiting();
        // The pass runs on a later barrier turn, so an operation whose conditions already allow it
        // starts without waiting for an outside event.
        processWaitingOperations();
        TNLogger::shared().notice(NetworkLogging::networkManager, "Queued {}.", identifier);
    }

    // Finishes a cancelled operation that never reached the queue: the
    // operation base ends a cancelled operation at start without running
    // its work, which runs the completion blocks and tells dependents.
    static void finishCancelled(const std::shared_ptr<Operation>& operation) { operation->start(); }

    // Removing the observer means a later cancel of the taken operation no longer asks for passes.
    Waiting take(std::vector<Waiting>::iterator entry) {
        Waiting taken = std::move(*entry);
        waiting.erase(entry);
        countWaiting();
        taken.operation->removeObserver(taken.cancelWatch);
        return taken;
    }

    void startRunnableOperations() {
        // Health and type are read once, so every entry in the pass is judged against the same
        // reading.
        NetworkHealth currentHealth = health();
        NetworkType type = networkType();

        std::vector<std::shared_ptr<Operation>> runnable;
        std::vector<std::shared_ptr<Operation>> cancelled;
        std::vector<Waiting> stay;
        // For example, with three entries (one cancelled, one allowed, one not), the first is
        // finished, the second goes to the queue and the third stays.
        for (auto& entry : waiting) {
            if (entry.operation->isCancelled()) {
                entry.operation->removeObserver(entry.cancelWatch);
                cancelled.push_back(std::move(entry.operation));
            } else if (powerManager && conditionsAllowRunning(entry.network->allowedConditions(), currentHealth, type,
                                                              *powerManager)) {
                entry.operation->removeObserver(entry.cancelWatch);
                runnable.push_back(std::move(entry.operation));
            } else {
                stay.push_back(std::move(entry));
            }
        }
        waiting = std::move(stay);
        // The list and its count are updated before any cancelled operation finishes, so anything
        // those finishes trigger sees the new list.
        countWaiting();
        for (const auto& operation : cancelled) finishCancelled(operation);
        if (runnable.empty()) return;

        auto& log = TNLogger::shared();
        for (const auto& operation : runnable) {
            log.notice(NetworkLogging::networkManager, "Running {}.", asNetworkOperation(operation)->identifier());
            // The will-start notice is posted before the queue gets the operation, so it cannot
            // come after that operation's did-finish notice.
            postOperationNotification(networkOperationWillStartNotification, operation);
        }
        queue->addOperations(runnable);
    }

    void postOperationNotification(const char* name, const std::shared_ptr<Operation>& operation) {
        // Nothing in the window observes these: unobserved, they would cost
        // the main thread two turns per operation, and hold each operation
        // until then, so the main thread destroyed it.
        if (!NotificationCenter::defaultCenter().hasObservers(name)) return;
        const void* sender = owner;
        // The operation is captured strongly, so it lives until the main thread has posted the
        // notice.
        mainQueue().async([name, sender, operation] {
            NotificationCenter::defaultCenter().post(name, sender,
                                                     UserInfo{{networkManagerNotificationOperationKey, operation}});
        });
    }

    void operationDidFinish(const std::shared_ptr<Operation>& operation) {
        // A null operation means the completion block's weak pointer failed, because the operation
        // was already destroyed; nothing is logged.
        if (!operation) return;
        auto* network = asNetworkOperation(operation);
        TNLogger::shared().notice(NetworkLogging::networkManager, "Finished {}.",
                                  network ? network->identifier() : std::string());
        postOperationNotification(networkOperationDidFinishNotification, operation);
        // A pass only lets waiting operations go; an end changes none of
        // their conditions, and an operation queued meanwhile has its own.
        if (waitingCount.load(std::memory_order_acquire) > 0) processWaitingOperations();
    }

    // Matches are collected from both the queue and the waiting list before anything is cancelled.
    // Queued operations are left to end by themselves; waiting ones are taken out and finished
    // here. The passes their cancel observers ask for run after this task, find them gone, and so
    // never finish them twice.
    void cancelWhere(const Predicate& predicate) {
        std::vector<std::shared_ptr<Operation>> fromQueue;
        for (const auto& operation : queue->operations()) {
            auto* network = asNetworkOperation(operation);
            if (network && predicate(*network)) fromQueue.push_back(operation);
        }
        std::vector<std::shared_ptr<Operation>> fromWaiting;
        for (const auto& entry : waiting) {
            if (predicate(*entry.network)) fromWaiting.push_back(entry.operation);
        }
        for (const auto& operation : fromQueue) operation->cancel();
        for (const auto& operation : fromWaiting) operation->cancel();
        // Exactly the operations cancelled here leave the list; each then
        // finishes as cancelled.
        for (const auto& operation : fromWaiting) removeAndFinish(operation);
    }

    // A pass is asked for on the first reading, on any change of charging state, or on a rise in
    // level; for example, full at 0.5 then full at 0.4 asks for none, while full at 0.6 does.
    // Without a power source a default reading is used.
    PowerState handlePowerStateChange() {
        PowerState reading = powerManager ? powerManager->powerState() : PowerState{};
        bool pass = false;
        {
            std::lock_guard lock(powerMutex);
            pass = !previousPowerState || previousPowerState->state != reading.state ||
                   previousPowerState->level < reading.level;
            previousPowerState = reading;
        }
        if (pass) processWaitingOperations();
        return reading;
    }

    void updateAllowedConditions(RunnableConditionsChange change, const std::string& identifier,
                                 RunnableConditionsValues values) {
        // Only waiting entries with this identifier are changed; queued ones keep their
        // conditions. A value of the other alternative leaves an entry as it was.
        onBarrier([change, identifier, values = std::move(values)](State& self) {
            for (auto& entry : self.waiting) {
                if (entry.network->identifier() != identifier) continue;
                RunnableConditions conditions = entry.network->allowedConditions();
                if (change == RunnableConditionsChange::network) {
                    const auto* types = std::get_if<std::vector<NetworkType>>(&values);
                    if (!types) continue;
                    conditions.allowedNetworkTypes = *types;
                } else {
                    const auto* states = std::get_if<std::vector<ChargingState>>(&values);
                    if (!states) continue;
                    conditions.allowedChargingStates = *states;
                }
                entry.network->setAllowedConditions(std::move(conditions));
            }
        });
    }

    // Ignored without user information or with a missing or mistyped value.
    void reprocessWaitingOperations(const Notification& notification) {
        if (notification.userInfo.empty()) return;
        const auto* change = notification.value<RunnableConditionsChange>("changeType");
        const auto* identifier = notification.value<std::string>("identifier");
        if (!change || !identifier) return;
        RunnableConditionsValues values;
        // A power change reads charging states; every other change type reads network types.
        if (*change == RunnableConditionsChange::power) {
            const auto* states = notification.value<std::vector<ChargingState>>("changedValues");
            if (!states) return;
            values = *states;
        } else {
            const auto* types = notification.value<std::vector<NetworkType>>("changedValues");
            if (!types) return;
            values = *types;
        }
        // Both calls submit to the same serial executor, so the pass runs after the update and
        // judges the new conditions.
        updateAllowedConditions(*change, *identifier, std::move(values));
        processWaitingOperations();
    }

    void removeAndFinish(const std::shared_ptr<Operation>& operation) {
        auto entry = std::find_if(waiting.begin(), waiting.end(),
                                  [&](const Waiting& each) { return each.operation == operation; });
        // An operation already queued or already finished is not on the list, so nothing is
        // finished twice.
        if (entry == waiting.end()) return;
        take(entry);
        finishCancelled(operation);
    }
};

// The queue and the barrier are created before any observer is added, so the first notification
// finds them ready.
NetworkManager::NetworkManager(std::shared_ptr<NetworkReachability> reachability,
                               std::shared_ptr<PowerManager> powerManager)
    : state_(std::make_shared<State>()) {
    // Used only as the sender of the manager's notifications; State never calls through it.
    state_->owner = this;
    state_->reachability = std::move(reachability);
    state_->powerManager = std::move(powerManager);
    state_->queue = std::make_unique<OperationQueue>("Tolvane Network Manager", kConcurrentOperations);
    state_->barrier = std::make_unique<SerialExecutor>("Network Manager barrier queue");

    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<State> weak = state_;
    // A reachability change only asks for a pass; the connection type is read again inside that
    // pass.
    auto pass = [weak](const Notification&) {
        if (auto self = weak.lock()) self->processWaitingOperations();
    };
    observers_.emplace_back(center, center.addObserver(networkReachabilityChangedNotification, pass));
    observers_.emplace_back(center, center.addObserver(networkManagerReprocessWaitingOperationsNotification,
                                                       [weak](const Notification& notification) {
                                                           if (auto self = weak.lock())
                                                               self->reprocessWaitingOperations(notification);
                                                       }));
    // Both power notifications go through handlePowerStateChange, which asks for a pass only when
    // the reading could newly allow a waiting operation.
    auto power = [weak](const Notification&) {
        if (auto self = weak.lock()) self->handlePowerStateChange();
    };
    observers_.emplace_back(center, center.addObserver(powerLevelDidChangeNotification, power));
    observers_.emplace_back(center, center.addObserver(powerStateDidChangeNotification, power));
}

// Order matters: notifications stop first; the barrier is taken out under the lock, so later
// onBarrier calls are dropped; it is joined outside the lock, because its tasks may take that
// lock; and only then is the waiting list touched off the barrier.
NetworkManager::~NetworkManager() {
    observers_.clear();  // no notification reaches `this` from here on
    std::unique_ptr<SerialExecutor> barrier;
    {
        std::lock_guard lock(state_->barrierMutex);
        barrier = std::move(state_->barrier);
    }
    barrier.reset();  // runs what was submitted, then joins
    // Entries still waiting lose their cancel observers and are dropped from the list; they are
    // not finished here.
    for (auto& entry : state_->waiting) entry.operation->removeObserver(entry.cancelWatch);
    state_->waiting.clear();
    state_->countWaiting();
    // The queue goes last, after no barrier task can add to it.
    state_->queue.reset();
}

NetworkHealth NetworkManager::networkHealth() const { return state_->health(); }

// No pass is asked for here; the new health takes effect at the next pass.
void NetworkManager::setNetworkHealth(NetworkHealth health) {
    std::lock_guard lock(state_->healthMutex);
    state_->networkHealth = health;
}

NetworkType NetworkManager::networkType() const { return state_->networkType(); }

void NetworkManager::addOperations(const std::vector<std::shared_ptr<Operation>>& operations) {
    for (const auto& operation : operations) addOperation(operation);
}

// The manager's hook runs before any completion block set earlier. A block set after the add
// replaces the hook, and the manager then never hears of that operation's end.
void NetworkManager::addOperation(const std::shared_ptr<Operation>& operation) {
    auto* network = operation ? asNetworkOperation(operation) : nullptr;
    if (!network) {
        TNLogger::shared().error(NetworkLogging::networkManager, "Refused an operation that is no network operation.");
        return;
    }
    std::function<void()> previous = operation->completionBlock();
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<Operation> weakOperation = operation;
    // The operation is captured weakly, because the operation owns this block and a strong capture
    // would keep it alive forever.
    operation->setCompletionBlock([weakState, weakOperation, previous = std::move(previous)] {
        if (auto state = weakState.lock()) state->operationDidFinish(weakOperation.lock());
        if (previous) previous();
    });
    // The add is asynchronous; the operation is on the waiting list only once this barrier task
    // has run.
    state_->onBarrier([operation, network](State& self) { self.enqueueWaiting(operation, network); });
}

void NetworkManager::cancelOperationsWithIdentifier(const std::string& identifier, std::optional<OperationInfo> info) {
    // With no info given, any info matches.
    cancelOperationsWhere([identifier, info = std::move(info)](NetworkOperation& operation) {
        if (operation.identifier() != identifier) return false;
        return !info || *info == operation.info();
    });
}

void NetworkManager::cancelOperationsWithIdentifierWhere(const std::string& identifier, Predicate predicate) {
    cancelOperationsWhere([identifier, predicate = std::move(predicate)](NetworkOperation& operation) {
        return operation.identifier() == identifier && predicate(operation);
    });
}

// Returns before anything is cancelled; the work runs on a later barrier turn.
void NetworkManager::cancelOperationsWhere(Predicate predicate) {
    state_->onBarrier([predicate = std::move(predicate)](State& self) { self.cancelWhere(predicate); });
}

// The cancel reaches the operation wherever it is; only one that is still waiting is also taken
// out and finished here.
void NetworkManager::cancelOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation) return;
    state_->onBarrier([operation](State& self) {
        operation->cancel();
        self.removeAndFinish(operation);
    });
}

// An empty set returns at once, without a barrier turn. Otherwise the caller blocks until the
// barrier has listed queued matches first, then waiting ones, against a waiting list that no other
// task changes meanwhile.
std::vector<std::shared_ptr<Operation>> NetworkManager::operationsWithIdentifiers(
    const std::set<std::string>& identifiers, std::optional<OperationInfo> info) {
    std::vector<std::shared_ptr<Operation>> found;
    if (identifiers.empty()) return found;
    auto matches = [&](NetworkOperation& operation) {
        return identifiers.count(operation.identifier()) > 0 && (!info || *info == operation.info());
    };
    state_->onBarrierAndWait([&](State& self) {
        for (const auto& operation : self.queue->operations()) {
            auto* network = asNetworkOperation(operation);
            if (network && matches(*network)) found.push_back(operation);
        }
        for (const auto& entry : self.waiting) {
            if (matches(*entry.network)) found.push_back(entry.operation);
        }
    });
    return found;
}

std::vector<std::shared_ptr<Operation>> NetworkManager::operationsWithIdentifier(const std::string& identifier,
                                                                                 std::optional<OperationInfo> info) {
    // Same lookup with a set of one.
    return operationsWithIdentifiers({identifier}, std::move(info));
}

// Asks for a pass on the barrier and returns at once.
void NetworkManager::processWaitingOperations() { state_->processWaitingOperations(); }

// Returns the reading it used, whether or not it asked for a pass.
PowerState NetworkManager::handlePowerStateChange() { return state_->handlePowerStateChange(); }

void NetworkManager::updateAllowedConditions(RunnableConditionsChange change, const std::string& identifier,
                                             RunnableConditionsValues values) {
    // Asynchronous, like every other change to the waiting list; no pass is asked for here.
    state_->updateAllowedConditions(change, identifier, std::move(values));
}

}  // namespace tolvane
