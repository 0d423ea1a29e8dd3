#pragma once
// The one gate through which network operations run. An owner adds
// operations (classes derived from Operation that implement
// NetworkOperation); each waits until the machine's state satisfies its
// allowedConditions() and is then released onto the queue "Tolvane Network
// Manager", which runs at most four at a time and honours the dependencies
// the owner set before adding them.
//
//   NetworkManager manager(makeSystemNetworkReachability(), std::make_shared<ApplicationPowerManager>());
//   check->setCompletionBlock(...);          // before adding: see addOperation
//   upload->addDependency(check);
//   manager.addOperations({check, upload});
//   manager.cancelOperationsWithIdentifier("FileUploadOperation", OperationInfo{std::string("row-7")});
//
// The waiting list lives on the serial executor "Network Manager barrier
// queue": additions, cancellations and condition updates return at once and
// take effect there in the order they were made; look-ups wait for it.
// A pass over the waiting list runs when an operation is added or
// finishes, when the reachability monitor or the power source reports a
// change, and on a reprocess request.
//
// A cancelled operation always finishes: one cancelled while it waits (by
// the manager or by its owner directly) leaves the list and finishes at once
// as cancelled, so its completion block runs and operations that depend on
// it take their own cancelled path instead of waiting for ever.
//
// Posted on the main queue (object: the manager, user information
// "tn_NetworkManagerNotificationOperationKey": the operation as
// std::shared_ptr<Operation>): "tn_networkOperationWillStart" once per
// released operation, "tn_networkOperationDidFinish" once per finished one.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/network_reachability.h"
#include "platform/notification_center.h"
#include "transport/operation/network_operation.h"
#include "transport/operation/operation.h"
#include "transport/operation/runnable_conditions.h"

namespace tolvane {

inline constexpr const char* networkOperationWillStartNotification = "tn_networkOperationWillStart";
inline constexpr const char* networkOperationDidFinishNotification = "tn_networkOperationDidFinish";
inline constexpr const char* networkManagerReprocessWaitingOperationsNotification =
    "tn_networkManagerReprocessWaitingOperations";
inline constexpr const char* networkManagerOperationQueueEmptiedNotification = "tn_networkManagerOperationQueueEmptied";
inline constexpr const char* networkManagerNotificationOperationKey = "tn_NetworkManagerNotificationOperationKey";

// The values a reprocess request carries under "changedValues": charging
// states for a `power` change, network types for a `network` change.
using RunnableConditionsValues = std::variant<std::vector<ChargingState>, std::vector<NetworkType>>;

class NetworkManager {
public:
    using Predicate = std::function<bool(NetworkOperation&)>;
    // Operations run at once.
    static constexpr std::size_t maxConcurrentOperations = 4;

    NetworkManager(std::shared_ptr<NetworkReachability> reachability, std::shared_ptr<PowerManager> powerManager);
    // Stops observing, lets the waiting-list work already submitted run,
    // then waits for the operations already started to be handed over.
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    NetworkHealth networkHealth() const;
    void setNetworkHealth(NetworkHealth health);
    // The monitor's answer at the call: unavailable none, Wi-Fi wifi,
    // cellular cellular.
    NetworkType networkType() const;

    // Each in list order: pass a check before the upload that depends on it.
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations);
    // Returns at once. The operation's completion block is wrapped so the
    // manager hears of its end: set your own block before adding (one set
    // afterwards replaces the manager's). An object that does not implement
    // NetworkOperation is refused with an error log.
    void addOperation(const std::shared_ptr<Operation>& operation);

    // With `info` absent: every operation of that identifier.
    void cancelOperationsWithIdentifier(const std::string& identifier, std::optional<OperationInfo> info = std::nullopt);
    // The predicate is asked only about operations of that identifier.
    void cancelOperationsWithIdentifierWhere(const std::string& identifier, Predicate predicate);
    template <typename T>
    void cancelOperationsOfType(const std::string& identifier, std::function<bool(T&)> predicate) {
        cancelOperationsWithIdentifierWhere(identifier, [predicate = std::move(predicate)](NetworkOperation& operation) {
            auto* typed = dynamic_cast<T*>(&operation);
            return typed && predicate(*typed);
        });
    }
    // Queued (running, ready or held by dependencies) and waiting alike.
    void cancelOperationsWhere(Predicate predicate);
    void cancelOperation(const std::shared_ptr<Operation>& operation);

    // Queue first (queue order), then the waiting list (list order). Blocks
    // until the work submitted before it has run. Finished operations that
    // the queue has let go are not listed.
    std::vector<std::shared_ptr<Operation>> operationsWithIdentifiers(const std::set<std::string>& identifiers,
                                                                      std::optional<OperationInfo> info = std::nullopt);
    std::vector<std::shared_ptr<Operation>> operationsWithIdentifier(const std::string& identifier,
                                                                     std::optional<OperationInfo> info = std::nullopt);
    template <typename T>
    std::vector<std::shared_ptr<T>> operationsOfType(const std::string& identifier,
                                                     std::optional<OperationInfo> info = std::nullopt) {
        std::vector<std::shared_ptr<T>> typed;
        for (const auto& operation : operationsWithIdentifier(identifier, std::move(info))) {
            if (auto cast = std::dynamic_pointer_cast<T>(operation)) typed.push_back(std::move(cast));
        }
        return typed;
    }

    // Submits one pass and returns.
    void processWaitingOperations();
    // Reads the power source; passes when it is the first reading, the
    // charging state changed or the level rose. Returns the reading.
    PowerState handlePowerStateChange();
    // Replaces, in every waiting operation of that identifier, the allowed
    // network types (`network`) or charging states (`power`); values of the
    // other kind change nothing. Queued operations keep theirs.
    void updateAllowedConditions(RunnableConditionsChange change, const std::string& identifier,
                                 RunnableConditionsValues values);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace tolvane
